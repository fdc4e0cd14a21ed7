// The CAT line as a program on its serial port meets it, beside Hamlib's
// rigctlcom on the same work: each serves a pseudo-terminal opened here, whose
// other end this benchmark holds as the program would. rigctlcom drives
// rigctld -m 1, Hamlib's dummy radio, through its NET rigctl model; tq615cat
// serves a block published here. Round trips of FA; and IF;, the time from a
// change in the block to its IF with Auto Information on, memory, and the
// system calls of a line held open in silence. Run by hand; it asserts nothing.
//
//   cat_benchmark [PATH-TO-tq615cat]
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cat/line_server.h"
#include "measuring.h"
#include "processes.h"
#include "shared/control_block.h"
#include "support/example_radio.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Clock;
using measuring::Failure;
using measuring::freePort;
using measuring::loadAverage;
using measuring::mebibytes;
using measuring::milliseconds;
using measuring::percentile;
using measuring::printRow;
using measuring::Process;
using measuring::statusBytes;
using measuring::stopIfAsked;
using measuring::systemCalls;
using measuring::toMilliseconds;
using measuring::withinRatio;

// Of each command on each server.
constexpr int kRoundTrips = 3000;
// Round trips come in turns, tq615cat then rigctlcom, so that other work on
// the machine falls on both alike.
constexpr int kTripsPerTurn = 100;
constexpr int kWarmUpTrips = 100;
constexpr int kChanges = 1000;
// Changes come at random moments after the last report, which follows one of
// tq615cat's looks at the block, spread evenly over two of its rounds, so that
// every point of a round is caught alike.
constexpr auto kShortestGap = 1ms;
constexpr auto kLongestGap = kShortestGap + 2 * std::chrono::microseconds(kReportLookUs);
constexpr auto kIdleWatch = 3s;
constexpr auto kAnswerPatience = 5s;
constexpr auto kStartPatience = 5s;
// rigctlcom started sooner after the mode is set dies at its first IF;.
constexpr auto kModeSettles = 1s;
// The frequency the changes alternate with the example radio's.
constexpr std::uint32_t kOtherHz = 438150000;
// An IF answer: "IF", 35 characters of parameters, ';'.
constexpr std::size_t kStatusSize = 38;

// --- The line ----------------------------------------------------------------------

// A pseudo-terminal opened here: its server opens the other end by name as its
// serial port, and this end is the CAT program's.
class Line {
 public:
  Line() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      throw Failure("cannot open a pseudo-terminal");
    }
    path_ = name;
    // Held open, so that this end never reads as hung up while no server has
    // the line, and raw from the start, so that nothing is echoed back or
    // changed on the way.
    device_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (device_ < 0 || tcgetattr(device_, &settings) != 0) {
      throw Failure("cannot open " + path_);
    }
    cfmakeraw(&settings);
    if (tcsetattr(device_, TCSANOW, &settings) != 0) throw Failure("cannot set " + path_ + " raw");
  }
  ~Line() {
    if (device_ >= 0) ::close(device_);
    if (master_ >= 0) ::close(master_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // What the server opens.
  const std::string& path() const { return path_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = write(master_, bytes.data(), bytes.size());
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw Failure("cannot write to " + path_);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // The next answer, up to its ';'; none when `patience` passes first.
  std::optional<std::string> answer(Clock::duration patience) {
    const Clock::time_point giveUp = Clock::now() + patience;
    std::size_t end;
    while ((end = buffer_.find(';')) == std::string::npos) {
      if (!receive(giveUp)) return std::nullopt;
    }
    std::string taken = buffer_.substr(0, end + 1);
    buffer_.erase(0, end + 1);
    return taken;
  }

  // Everything that comes within `time`.
  std::string collect(Clock::duration time) {
    const Clock::time_point until = Clock::now() + time;
    while (receive(until)) {
    }
    return std::exchange(buffer_, {});
  }

 private:
  // Adds what comes before `giveUp`; false when nothing did.
  bool receive(Clock::time_point giveUp) {
    for (;;) {
      stopIfAsked();
      const auto left = std::max(Clock::duration::zero(), giveUp - Clock::now());
      const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
      const timespec timeout{static_cast<time_t>(seconds.count()),
                             static_cast<long>((left - seconds).count())};
      pollfd from{master_, POLLIN, 0};
      const int ready = ppoll(&from, 1, &timeout, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[4096];
      const ssize_t count = read(master_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
  }

  int master_ = -1;
  int device_ = -1;
  std::string path_;
  std::string buffer_;  // received past the last answer taken
};

// A server of a line of its own, started on the path of its device.
class Server {
 public:
  Server(std::string name, const std::function<std::vector<std::string>(const std::string&)>& argv)
      : name_(std::move(name)), process_(argv(line_.path())) {}

  const std::string& name() const { return name_; }
  Line& line() { return line_; }
  Process& process() { return process_; }

  // The answer to `command`, which must come.
  std::string ask(std::string_view command) {
    line_.send(command);
    return answer(command);
  }

  std::string answer(std::string_view command) {
    if (std::optional<std::string> answer = line_.answer(kAnswerPatience)) return *answer;
    if (!process_.running()) {
      throw Failure(name_ + " ended with " + std::to_string(*process_.exitCode()) +
                    " before it answered " + std::string(command));
    }
    throw Failure(name_ + " did not answer " + std::string(command) + " in time");
  }

  // Until the server has opened its line and answers on it: what is sent
  // before it may be dropped as it opens the device, so it is asked again.
  void awaitServing() {
    const Clock::time_point giveUp = Clock::now() + kStartPatience;
    for (;;) {
      line_.send("ID;");
      if (line_.answer(100ms) == "ID019;") break;
      if (!process_.running()) {
        if (process_.exitCode() == 127) throw Failure("cannot run " + name_);
        throw Failure(name_ + " ended with " + std::to_string(*process_.exitCode()) +
                      " instead of serving " + line_.path());
      }
      if (Clock::now() > giveUp) throw Failure(name_ + " does not answer on " + line_.path());
    }
    line_.collect(200ms);  // late answers to the first tries
  }

 private:
  std::string name_;
  Line line_;
  Process process_;
};

// --- rigctld ------------------------------------------------------------------------

// Puts rigctld's dummy radio in CW over its own protocol, once it listens.
// Debian's rigctlcom 4.5.4 dies of a segmentation fault answering MD; or IF;
// with the radio in FM, the dummy's first mode, or in AM, and in one start
// out of three or so in USB or LSB; in CW it answers them every time, once
// the mode has been set for half a second or more.
void chooseCw(Process& rigctld, std::uint16_t port) {
  constexpr std::string_view kCommand = "M CW 0\n";
  const Clock::time_point giveUp = Clock::now() + kStartPatience;
  for (;;) {
    stopIfAsked();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure("cannot open a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const timeval patience{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      std::string answer;
      if (send(fd, kCommand.data(), kCommand.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(kCommand.size())) {
        char c;
        while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
      }
      ::close(fd);
      if (answer != "RPRT 0") throw Failure("rigctld answers \"" + answer + "\" to M CW 0");
      return;
    }
    ::close(fd);
    if (!rigctld.running()) {
      if (rigctld.exitCode() == 127) throw Failure("cannot run rigctld");
      throw Failure("rigctld ended with " + std::to_string(*rigctld.exitCode()) +
                    " instead of listening on port " + std::to_string(port));
    }
    if (Clock::now() > giveUp) {
      throw Failure("rigctld does not listen on port " + std::to_string(port));
    }
    std::this_thread::sleep_for(10ms);
  }
}

// --- The work ----------------------------------------------------------------------

// The first answers to FA; and IF;, in their forms; the round trips must give
// them again, since timing the wrong answer would tell nothing.
struct Expected {
  std::string frequency;
  std::string status;
};

Expected firstAnswers(Server& server) {
  Expected expected{server.ask("FA;"), server.ask("IF;")};
  const std::string& frequency = expected.frequency;
  if (frequency.size() != 14 || !frequency.starts_with("FA") || !frequency.ends_with(';') ||
      frequency.find_first_not_of("0123456789", 2) != 13) {
    throw Failure(server.name() + " answers \"" + frequency + "\" to FA;");
  }
  const std::string& status = expected.status;
  if (status.size() != kStatusSize || !status.starts_with("IF" + frequency.substr(2, 11)) ||
      !status.ends_with(';')) {
    throw Failure(server.name() + " answers \"" + status + "\" to IF;, after " + frequency);
  }
  return expected;
}

std::vector<double> roundTrips(Server& server, std::string_view command,
                               const std::string& expected, int count) {
  std::vector<double> trips;
  trips.reserve(static_cast<std::size_t>(count));
  for (int trip = 0; trip < count; ++trip) {
    const Clock::time_point sent = Clock::now();
    const std::string answer = server.ask(command);
    trips.push_back(toMilliseconds(Clock::now() - sent));
    if (answer != expected) {
      throw Failure(server.name() + " answers \"" + answer + "\" to " + std::string(command) +
                    " instead of \"" + expected + "\"");
    }
  }
  return trips;
}

std::string elevenDigits(std::uint32_t hz) {
  char text[16];
  std::snprintf(text, sizeof text, "%011u", hz);
  return text;
}

bool isStatusOf(std::string_view answer, std::uint32_t hz) {
  return answer.size() == kStatusSize && answer.starts_with("IF" + elevenDigits(hz));
}

// The next answer, which must be the IF that shows `hz`.
void awaitStatus(Server& cat, std::uint32_t hz) {
  const std::string answer = cat.answer("an IF of " + std::to_string(hz) + " Hz");
  if (!isStatusOf(answer, hz)) {
    throw Failure("with Auto Information on, tq615cat sent \"" + answer + "\" where an IF of " +
                  std::to_string(hz) + " Hz was due");
  }
}

// Switches Auto Information to `mode` (AI0; or AI2;) and waits until it is
// in force. Switched on, it reports the radio at once, unless the last IF
// the line got showed it as it is.
void switchReports(Server& cat, std::string_view mode, std::uint32_t hz) {
  cat.line().send(std::string(mode) + "AI;");
  for (;;) {
    const std::string answer = cat.answer("AI;");
    if (answer == mode) return;
    if (!isStatusOf(answer, hz)) {
      throw Failure("tq615cat answers \"" + answer + "\" to " + std::string(mode) + "AI;");
    }
  }
}

// With Auto Information on, each change of the frequency in the block, as the
// driver makes it, at a random moment, until the IF that carries it is read.
std::vector<double> changesReported(Server& cat, ControlBlock& block) {
  const std::uint32_t first = block.frequency;
  switchReports(cat, "AI2;", first);
  std::mt19937 random{615};  // the same gaps on every run
  std::uniform_int_distribution<long> gap(std::chrono::microseconds(kShortestGap).count(),
                                          std::chrono::microseconds(kLongestGap).count() - 1);
  std::vector<double> reported;
  reported.reserve(kChanges);
  for (int change = 0; change < kChanges; ++change) {
    stopIfAsked();
    std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
    const std::uint32_t hz = change % 2 == 0 ? kOtherHz : first;
    block.frequency = hz;
    const Clock::time_point changed = Clock::now();
    awaitStatus(cat, hz);
    reported.push_back(toMilliseconds(Clock::now() - changed));
  }
  switchReports(cat, "AI0;", block.frequency);
  return reported;
}

// The system calls of a server whose line is held open and sent nothing.
long idleSystemCalls(Server& server) {
  std::this_thread::sleep_for(500ms);  // the server settles after the last answer
  return systemCalls(server.process(), server.name(), kIdleWatch);
}

// --- The comparison -----------------------------------------------------------------

struct Figures {
  std::vector<double> frequency;  // round trips of FA;
  std::vector<double> status;     // of IF;
  std::uint64_t peakRss = 0;
  long idleCalls = 0;
};

void printTable(const Figures& cat, const Figures& com, const std::vector<double>& reported,
                long reportingCalls) {
  std::printf("%-34s %12s %12s %7s  %s\n", "measure", "tq615cat", "rigctlcom", "ratio",
              "goal for tq615cat");
  const auto trips = [](const std::string& command, const std::vector<double>& ours,
                        const std::vector<double>& theirs) {
    for (const double fraction : {0.5, 0.99}) {
      const double mine = percentile(ours, fraction);
      const double other = percentile(theirs, fraction);
      printRow("round trip " + command + ", " + (fraction == 0.5 ? "p50" : "p99"),
               milliseconds(mine), milliseconds(other), mine / other, "ratio <= 0.25",
               withinRatio(mine, other, 0.25));
    }
  };
  trips("FA;", cat.frequency, com.frequency);
  trips("IF;", cat.status, com.status);
  printRow("block change -> IF, AI2, p50", milliseconds(percentile(reported, 0.5)), "",
           std::nullopt, "<= 10 ms", percentile(reported, 0.5) <= 10.0);
  printRow("block change -> IF, AI2, p99", milliseconds(percentile(reported, 0.99)), "",
           std::nullopt, "", std::nullopt);
  char ours[32];
  char theirs[32];
  std::snprintf(ours, sizeof ours, "%.2f MiB", mebibytes(cat.peakRss));
  std::snprintf(theirs, sizeof theirs, "%.2f MiB", mebibytes(com.peakRss));
  printRow("peak RSS (VmHWM)", ours, theirs,
           static_cast<double>(cat.peakRss) / static_cast<double>(com.peakRss), "", std::nullopt);
  printRow("system calls in 3 s, idle, AI0", std::to_string(cat.idleCalls),
           std::to_string(com.idleCalls), std::nullopt, "0", cat.idleCalls == 0);
  printRow("system calls in 3 s, idle, AI2", std::to_string(reportingCalls), "", std::nullopt, "",
           std::nullopt);
}

int compare(const std::string& catPath) {
  if (access(catPath.c_str(), X_OK) != 0) throw Failure("cannot run " + catPath);
  // Refused while a driver or another program publishes the name.
  TestBlock own;
  showExampleRadio(own.block());
  markRequests(own.block());

  Server cat("tq615cat", [&catPath](const std::string& device) {
    return std::vector<std::string>{catPath, device};
  });
  cat.awaitServing();

  const std::uint16_t port = freePort();
  // Without a PTT type the dummy refuses to say whether it transmits, and
  // rigctlcom then leaves IF; unanswered.
  Process rigctld(
      {"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)});
  chooseCw(rigctld, port);
  std::this_thread::sleep_for(kModeSettles);
  Server com("rigctlcom", [port](const std::string& device) {
    return std::vector<std::string>{
        "rigctlcom", "-m", "2", "-r", "127.0.0.1:" + std::to_string(port), "-R", device};
  });
  com.awaitServing();

  std::printf(
      "%s against rigctlcom -m 2 driving rigctld -m 1 (Hamlib's dummy radio), each on a "
      "pseudo-terminal\n",
      catPath.c_str());
  std::printf("load average before: %s\n\n", loadAverage().c_str());
  std::fflush(stdout);

  Server* servers[] = {&cat, &com};
  Figures figures[2];
  Expected expected[2];
  for (std::size_t s = 0; s < 2; ++s) {
    expected[s] = firstAnswers(*servers[s]);
    roundTrips(*servers[s], "FA;", expected[s].frequency, kWarmUpTrips);
    roundTrips(*servers[s], "IF;", expected[s].status, kWarmUpTrips);
  }
  for (int turn = 0; turn < kRoundTrips / kTripsPerTurn; ++turn) {
    for (std::size_t s = 0; s < 2; ++s) {
      const std::vector<double> trips =
          roundTrips(*servers[s], "FA;", expected[s].frequency, kTripsPerTurn);
      figures[s].frequency.insert(figures[s].frequency.end(), trips.begin(), trips.end());
    }
    for (std::size_t s = 0; s < 2; ++s) {
      const std::vector<double> trips =
          roundTrips(*servers[s], "IF;", expected[s].status, kTripsPerTurn);
      figures[s].status.insert(figures[s].status.end(), trips.begin(), trips.end());
    }
  }

  const std::vector<double> reported = changesReported(cat, own.block());
  for (std::size_t s = 0; s < 2; ++s) figures[s].idleCalls = idleSystemCalls(*servers[s]);
  switchReports(cat, "AI2;", own.block().frequency);
  const long reportingCalls = idleSystemCalls(cat);
  switchReports(cat, "AI0;", own.block().frequency);
  for (std::size_t s = 0; s < 2; ++s) {
    figures[s].peakRss = statusBytes(servers[s]->process().pid(), "VmHWM");
  }
  // What rigctlcom makes of Auto Information, for the table's empty column.
  com.line().send("AI2;");
  const std::string toSwitch = com.line().collect(200ms);
  const std::string state = com.ask("AI;");

  printTable(figures[0], figures[1], reported, reportingCalls);
  std::printf(
      "(round trips of each command: %zu on each; %zu changes of the frequency, %.0f to %.0f ms\n"
      " apart; rigctlcom, sent AI2;, answered %s, and then AI; with %s)\n",
      figures[0].frequency.size(), reported.size(), toMilliseconds(kShortestGap),
      toMilliseconds(kLongestGap), toSwitch.empty() ? "nothing" : ("\"" + toSwitch + "\"").c_str(),
      state.c_str());
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  measuring::catchStopSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.empty() || (args.size() == 1 && !args[0].starts_with("-"))) {
      return compare(args.empty() ? TQ615CAT_PATH : std::string(args[0]));
    }
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "cat_benchmark: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s [PATH-TO-tq615cat]\n", argv[0]);
  return 2;
}
