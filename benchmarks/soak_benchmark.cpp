// The bridge and the CAT line served at once, for as long as asked, while the
// real stand-in, tq615sim, stops and starts under them every 10 s: clients of
// both set the frequency and read it right after, and every answer is
// checked. At the end a table says what they got, whether both servers still
// run, and their memory and open files at the end against the start. Exits 1
// on a wrong answer, a server that died or stopped answering, or growth.
//
//   soak_benchmark SECONDS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connection.h"
#include "measuring.h"
#include "processes.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Address;
using measuring::awaitListening;
using measuring::Clock;
using measuring::Connection;
using measuring::Failure;
using measuring::freePort;
using measuring::gStopped;
using measuring::kAnswerPatience;
using measuring::kStartPatience;
using measuring::loadAverage;
using measuring::loopback;
using measuring::Lost;
using measuring::mebibytes;
using measuring::Process;
using measuring::sleepUntil;
using measuring::statusBytes;

constexpr auto kSimCycle = 10s;
// Every other restart leaves the name free for a while, so that the servers
// meet both a driver that is gone and one published anew under their feet.
constexpr auto kSimDownTime = 1s;
constexpr const char* kSimLatencyMs = "20";
constexpr std::uint32_t kSimFirstFrequency = 438125000;
constexpr int kBridgeClients = 16;
// The CAT program sets and reads this often.
constexpr auto kCatPace = 200ms;
constexpr auto kProgressEvery = 60s;
// A set the server gave up on may still reach a slow driver this much later.
constexpr auto kLateSet = 1s;
// Beyond this, the peak memory of a server grew, rather than varied.
constexpr std::uint64_t kGrowthBound = 1024 * 1024;
constexpr std::string_view kGet = "f\n";
// An error answer this close to a stop or start of the stand-in is its doing.
constexpr auto kNearRestart = 2s;

// --- Answers ---------------------------------------------------------------------

struct Span {
  Clock::time_point from;
  Clock::time_point to;
};

bool overlap(const Span& a, const Span& b) {
  return a.from <= b.to && b.from <= a.to;
}

// A frequency asked for or answered, and when the question was out.
struct Frequency {
  Span span;
  std::uint32_t hz;
};

// A set answered as done, and the read right after it: from the set's send
// to the read's answer.
struct Check {
  Span span;
  std::uint32_t set;
  std::uint32_t read;
};

std::optional<std::uint32_t> frequencyIn(std::string_view line) {
  if (line.empty() || line.size() > 11 ||
      line.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  const unsigned long long value = std::stoull(std::string(line));
  if (value > UINT32_MAX) return {};
  return static_cast<std::uint32_t>(value);
}

// The code of an "RPRT N" line.
std::optional<int> reportIn(std::string_view line) {
  if (!line.starts_with("RPRT ")) return {};
  line.remove_prefix(5);
  const bool negative = line.starts_with("-");
  if (negative) line.remove_prefix(1);
  if (line.empty() || line.size() > 6 ||
      line.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  const int value = std::stoi(std::string(line));
  return negative ? -value : value;
}

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// What the clients of one server saw, under one lock: they meet it a few
// dozen times a second at most.
class Tally {
 public:
  void answered() {
    const std::lock_guard lock(mutex_);
    ++answers_;
  }
  // An error answer: the server says it could not, as while no driver runs.
  void failed(const std::string& kind) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    ++errors_[kind];
    errorTimes_.push_back(Clock::now());
  }
  void malformed(std::string_view command, std::string_view answer) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    ++malformed_;
    note("malformed answer to " + shown(command) + ": " + shown(answer));
  }
  void split() {
    const std::lock_guard lock(mutex_);
    ++split_;
  }
  void lost(const std::string& why) {
    const std::lock_guard lock(mutex_);
    ++lost_;
    note("lost: " + why);
  }
  void asked(const Frequency& frequency) {
    const std::lock_guard lock(mutex_);
    sets_.push_back(frequency);
  }
  void got(const Frequency& frequency) {
    const std::lock_guard lock(mutex_);
    ++answers_;
    gets_.push_back(frequency);
  }
  // A set answered with an error, while it was out.
  void refused(const Frequency& set) {
    const std::lock_guard lock(mutex_);
    refused_.push_back(set);
  }
  void checked(const Check& check) {
    const std::lock_guard lock(mutex_);
    checks_.push_back(check);
  }

  long answers() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }
  long errors() {
    const std::lock_guard lock(mutex_);
    long sum = 0;
    for (const auto& [kind, count] : errors_) sum += count;
    return sum;
  }
  long lost() {
    const std::lock_guard lock(mutex_);
    return lost_;
  }
  long malformed() {
    const std::lock_guard lock(mutex_);
    return malformed_;
  }

  // Read once the clients are done.
  const std::map<std::string, long>& errorsByKind() const { return errors_; }
  const std::vector<Clock::time_point>& errorTimes() const { return errorTimes_; }
  long splitAnswers() const { return split_; }
  const std::vector<Frequency>& sets() const { return sets_; }
  const std::vector<Frequency>& gets() const { return gets_; }
  const std::vector<Check>& checks() const { return checks_; }
  const std::vector<Frequency>& refusedSets() const { return refused_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  void note(std::string text) {
    if (notes_.size() < 10) notes_.push_back(std::move(text));
  }

  std::mutex mutex_;
  long answers_ = 0;
  std::map<std::string, long> errors_;
  std::vector<Clock::time_point> errorTimes_;
  long malformed_ = 0;
  long split_ = 0;
  long lost_ = 0;
  std::vector<Frequency> sets_;
  std::vector<Frequency> gets_;
  std::vector<Check> checks_;
  std::vector<Frequency> refused_;
  std::vector<std::string> notes_;
};

// A frequency in the bands the radio has, as a tracking program asks for.
class Bands {
 public:
  explicit Bands(unsigned seed) : random_(seed) {}
  std::uint32_t next() { return random_() % 2 ? twoMetres_(random_) : seventyCm_(random_); }
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::uniform_int_distribution<std::uint32_t> twoMetres_{144000000, 148000000};
  std::uniform_int_distribution<std::uint32_t> seventyCm_{430000000, 440000000};
};

// --- The bridge's clients ----------------------------------------------------------

std::string rigctldError(int code) {
  return "RPRT " + std::to_string(code);
}

// Gpredict's way: one send and one recv for each command. An answer that a
// recv brings only in part is counted, then completed; it comes without its
// newline.
std::string askOnce(Connection& connection, std::string_view command, Tally& tally) {
  connection.send(command);
  std::string answer = connection.receiveOnce();
  if (!answer.ends_with('\n')) {
    tally.split();
    answer += connection.line() + "\n";
  }
  answer.pop_back();
  return answer;
}

// Doppler tracking, each second: a frequency in the bands set, as "F %10.0f"
// writes it, and read right after.
void trackingClient(const Address& address, unsigned seed, Clock::time_point end, Tally& tally) {
  Bands bands(seed);
  Clock::time_point next = Clock::now() + std::chrono::milliseconds(bands.random()() % 1000);
  while (!gStopped && next < end) {
    try {
      Connection connection(address);
      while (!gStopped) {
        sleepUntil(next);
        if (gStopped || Clock::now() >= end) return;
        next += 1s;

        const std::uint32_t hz = bands.next();
        char command[32];
        std::snprintf(command, sizeof command, "F %10.0f\n", static_cast<double>(hz));
        const Clock::time_point setAt = Clock::now();
        std::string answer;
        try {
          answer = askOnce(connection, command, tally);
        } catch (const Lost&) {
          // It may have reached the radio all the same.
          tally.asked({{setAt, Clock::now() + kLateSet}, hz});
          throw;
        }
        const auto code = reportIn(answer);
        const bool done = code == 0;
        tally.asked({{setAt, Clock::now() + (done ? 0s : kLateSet)}, hz});
        if (done) {
          tally.answered();
        } else if (code && *code < 0) {
          tally.failed(rigctldError(*code));
          tally.refused({{setAt, Clock::now()}, hz});
        } else {
          tally.malformed(command, answer);
        }

        const Clock::time_point getAt = Clock::now();
        answer = askOnce(connection, kGet, tally);
        const Span span{getAt, Clock::now()};
        if (const auto got = frequencyIn(answer); got && answer.size() <= 10) {
          tally.got({span, *got});
          if (done) tally.checked({{setAt, span.to}, hz, *got});
        } else if (const auto error = reportIn(answer); error && *error < 0) {
          tally.failed(rigctldError(*error));
        } else {
          tally.malformed(kGet, answer);
        }
      }
    } catch (const Lost& lost) {
      if (gStopped) return;
      tally.lost(lost.what());
      sleepUntil(Clock::now() + 1s);
    }
  }
}

// A command of the libhamlib client, the lines its answer has, and what they
// must say.
struct Query {
  std::string_view command;
  std::size_t lines;
  bool (*valid)(const std::vector<std::string>& lines);
};

bool isBit(const std::string& line) {
  return line == "0" || line == "1";
}

const Query kChkVfo{"\\chk_vfo\n", 1, [](const auto& lines) { return lines[0] == "0"; }};
const Query kVfo{"v\n", 1, [](const auto& lines) { return lines[0] == "VFOA"; }};
const Query kFrequency{"f\n", 1, [](const auto& lines) {
                         return lines[0].size() <= 10 && frequencyIn(lines[0]).has_value();
                       }};
const Query kSplit{"s\n", 2,
                   [](const auto& lines) { return lines[0] == "0" && lines[1] == "VFOA"; }};
const Query kMode{"m\n", 2, [](const auto& lines) {
                    const std::string& mode = lines[0];
                    return (mode == "FM" || mode == "PKTFM" || mode == "RTTY" || mode == "None") &&
                           lines[1] == "12500";
                  }};
const Query kPtt{"t\n", 1, [](const auto& lines) { return isBit(lines[0]); }};
const Query kPowerStatus{"\\get_powerstat\n", 1, [](const auto& lines) { return isBit(lines[0]); }};

// Asks as libhamlib does, reading the answer line by line.
void ask(Connection& connection, const Query& query, Tally& tally) {
  const Span span{Clock::now(), {}};
  connection.send(query.command);
  std::vector<std::string> lines{connection.line()};
  if (const auto code = reportIn(lines[0])) {
    if (*code < 0) {
      tally.failed(rigctldError(*code));
    } else {
      tally.malformed(query.command, lines[0]);
    }
    return;
  }
  while (lines.size() < query.lines) lines.push_back(connection.line());
  if (!query.valid(lines)) {
    std::string answer;
    for (const std::string& line : lines) answer += line + "\n";
    tally.malformed(query.command, answer);
  } else if (&query == &kFrequency) {
    tally.got({{span.from, Clock::now()}, *frequencyIn(lines[0])});
  } else {
    tally.answered();
  }
}

// WSJT-X through libhamlib's NET rigctl: its connect sequence, then its poll
// each second.
void wsjtxClient(const Address& address, Clock::time_point end, Tally& tally) {
  while (!gStopped && Clock::now() < end) {
    try {
      Connection connection(address);
      ask(connection, kChkVfo, tally);
      connection.send("\\dump_state\n");
      std::string line = connection.line();
      if (reportIn(line)) {
        tally.malformed("\\dump_state", line);
      } else {
        for (int count = 1; line != "done"; ++count) {
          if (count > 200) throw Lost("\\dump_state never says done");
          line = connection.line();
        }
        tally.answered();
      }
      for (const Query* query : {&kVfo, &kFrequency, &kSplit, &kMode, &kPowerStatus}) {
        ask(connection, *query, tally);
      }
      for (Clock::time_point next = Clock::now() + 1s; !gStopped && next < end; next += 1s) {
        sleepUntil(next);
        for (const Query* query : {&kVfo, &kSplit, &kFrequency, &kMode, &kPtt}) {
          ask(connection, *query, tally);
        }
      }
      return;
    } catch (const Lost& lost) {
      if (gStopped) return;
      tally.lost(lost.what());
      sleepUntil(Clock::now() + 1s);
    }
  }
}

// --- The CAT line's client ---------------------------------------------------------

// The serial port a CAT program opens: here the link tq615cat made to its
// pseudo-terminal, raw, as programs set their port.
class CatPort {
 public:
  explicit CatPort(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (fd_ < 0 || tcgetattr(fd_, &settings) != 0) throw Failure("cannot open " + path);
    cfmakeraw(&settings);
    if (tcsetattr(fd_, TCSANOW, &settings) != 0) throw Failure("cannot set " + path + " raw");
  }
  ~CatPort() { ::close(fd_); }
  CatPort(const CatPort&) = delete;
  CatPort& operator=(const CatPort&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = write(fd_, bytes.data(), bytes.size());
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw Lost("the line takes no more commands");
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

 private:
  // Adds what comes before `giveUp`; false when nothing did.
  bool receive(Clock::time_point giveUp) {
    while (!gStopped) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
      if (left.count() <= 0) return false;
      pollfd from{fd_, POLLIN, 0};
      const int ready = poll(&from, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[4096];
      const ssize_t count = read(fd_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) throw Lost("the line hung up");
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    return false;
  }

  int fd_ = -1;
  std::string buffer_;  // received past the last answer taken
};

bool isPowerStatus(std::string_view answer) {
  return answer == "PS0;" || answer == "PS1;";
}

// "FA" and 11 digits.
std::optional<std::uint32_t> catFrequencyIn(std::string_view answer) {
  if (answer.size() != 14 || !answer.starts_with("FA") || !answer.ends_with(';')) return {};
  return frequencyIn(answer.substr(2, 11));
}

// Drops what the line sends until PS;, which always has an answer, radio or
// not, is answered: what came before belonged to commands given up on. PS; is
// asked again each second, since a line just opened may lose what comes
// first; then the answers to all of them are awaited, but for those lost.
void resync(CatPort& port) {
  const Clock::time_point giveUp = Clock::now() + 6 * kAnswerPatience;
  int asked = 0;
  int answered = 0;
  while (answered == 0 && Clock::now() < giveUp && !gStopped) {
    port.send("PS;");
    ++asked;
    const Clock::time_point next = Clock::now() + 1s;
    while (Clock::now() < next && answered == 0) {
      const std::optional<std::string> answer = port.answer(next - Clock::now());
      answered += answer && isPowerStatus(*answer);
    }
  }
  if (answered == 0) throw Lost("tq615cat answers nothing on its line");
  while (answered < asked) {
    const std::optional<std::string> answer = port.answer(1s);
    if (!answer) break;
    answered += isPowerStatus(*answer);
  }
}

// A CAT program that keeps the radio on frequency: a frequency in the bands
// set with FA, then read with FA; right after, each kCatPace. A set taken is
// answered with nothing, as a TS-2000 does, and one the radio could not carry
// out with "?;"; PS; after them always answers, and tells where they end:
// before it come the set's "?;", if it was refused, and the read's answer.
void catClient(const std::string& link, Clock::time_point end, Tally& tally) try {
  Bands bands(4242);
  CatPort port(link);
  resync(port);
  Clock::time_point next = Clock::now();
  while (!gStopped && next < end) {
    sleepUntil(next);
    if (gStopped || Clock::now() >= end) return;
    next += kCatPace;
    try {
      const std::uint32_t hz = bands.next();
      char set[32];
      std::snprintf(set, sizeof set, "FA%011u;", hz);
      const Clock::time_point setAt = Clock::now();
      port.send(set);
      port.send("FA;PS;");
      std::vector<std::string> answers;
      for (;;) {
        std::optional<std::string> answer = port.answer(kAnswerPatience);
        if (!answer) {
          tally.asked({{setAt, Clock::now() + kLateSet}, hz});
          throw Lost("no answer to " + std::string(set) + "FA;PS; in time");
        }
        if (isPowerStatus(*answer)) break;
        answers.push_back(std::move(*answer));
      }
      const Clock::time_point answeredAt = Clock::now();
      tally.answered();  // PS;
      const bool refused = answers.size() == 2 && answers[0] == "?;";
      const bool wellFormed = answers.size() == 1 || refused;
      tally.asked({{setAt, answeredAt + (refused || !wellFormed ? kLateSet : 0s)}, hz});
      if (!wellFormed) {
        std::string all;
        for (const std::string& answer : answers) all += answer;
        tally.malformed(std::string(set) + "FA;", all);
        continue;
      }
      if (refused) {
        tally.failed("?;");
        tally.refused({{setAt, answeredAt}, hz});
      }
      const std::string& read = answers.back();
      if (const auto got = catFrequencyIn(read)) {
        tally.got({{setAt, answeredAt}, *got});
        if (!refused) tally.checked({{setAt, answeredAt}, hz, *got});
      } else if (read == "?;") {
        tally.failed("?;");
      } else {
        tally.malformed("FA;", read);
      }
    } catch (const Lost& lost) {
      if (gStopped) return;
      tally.lost(lost.what());
      resync(port);
    }
  }
} catch (const Failure& failure) {
  // The line is gone: the rest of the soak goes on without it.
  if (!gStopped) tally.lost(failure.what());
}

// --- The servers and the stand-in -----------------------------------------------

// The stand-in, started and stopped by turns; each instance's life is kept.
class StandIn {
 public:
  void start() {
    lives_.push_back({Clock::now(), Clock::time_point::max()});
    process_ = std::make_unique<Process>(
        std::vector<std::string>{TQ615SIM_PATH, "--latency", kSimLatencyMs});
    const Clock::time_point giveUp = Clock::now() + kStartPatience;
    while (!blockPublished()) {
      if (!process_->running()) {
        throw Failure("tq615sim ended with " + std::to_string(*process_->exitCode()) +
                      " instead of publishing the block");
      }
      if (Clock::now() > giveUp) throw Failure("tq615sim does not publish the block");
      std::this_thread::sleep_for(1ms);
    }
  }
  void stop() {
    if (!process_) return;
    if (process_->stop() != 0) ++badExits_;
    process_.reset();
    lives_.back().to = Clock::now();
  }
  const std::vector<Span>& lives() const { return lives_; }
  int badExits() const { return badExits_; }

 private:
  std::unique_ptr<Process> process_;
  std::vector<Span> lives_;
  int badExits_ = 0;
};

// The soak's clients, which end by themselves at its end, and at once when it
// fails.
class ClientThreads {
 public:
  ClientThreads() = default;
  ~ClientThreads() {
    if (std::any_of(threads_.begin(), threads_.end(), [](auto& t) { return t.joinable(); })) {
      gStopped = true;
      join();
    }
  }
  ClientThreads(const ClientThreads&) = delete;
  ClientThreads& operator=(const ClientThreads&) = delete;

  void add(std::thread thread) { threads_.push_back(std::move(thread)); }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// A directory of its own for the CAT line's link, removed with it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "tq615-soak.XXXXXX";
    std::string pattern = base.string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a scratch directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string path() const { return path_; }

 private:
  std::string path_;
};

// A server's memory and open files at one moment.
struct Sample {
  std::uint64_t rss = 0;
  std::uint64_t peakRss = 0;
  long files = 0;
};

long openFiles(pid_t pid) {
  long count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

struct Watched {
  std::string name;
  Process& process;
  Tally& tally;
  std::optional<Sample> first;
  Sample last;

  // Taken each time just before the stand-in stops, when the server has
  // served it for a while: the same moment in each of its lives.
  void sample() {
    if (!process.running()) return;
    const pid_t pid = process.pid();
    last = {statusBytes(pid, "VmRSS"), statusBytes(pid, "VmHWM"), openFiles(pid)};
    if (!first) first = last;
  }
};

std::string awaitLink(Process& cat, const std::string& link) {
  const Clock::time_point giveUp = Clock::now() + kStartPatience;
  struct stat status {};
  while (lstat(link.c_str(), &status) != 0) {
    if (!cat.running()) {
      throw Failure("tq615cat ended with " + std::to_string(*cat.exitCode()) +
                    " instead of making its link");
    }
    if (Clock::now() > giveUp) throw Failure("tq615cat makes no link " + link);
    std::this_thread::sleep_for(10ms);
  }
  return link;
}

// --- The verdict ---------------------------------------------------------------

// Frequencies read that the stand-in of their moment never had: it starts on
// 438.125 MHz and has been asked, at most, what was set during its life.
long impossibleReads(const std::vector<Frequency>& gets, const std::vector<Frequency>& sets,
                     const std::vector<Span>& lives) {
  std::vector<std::unordered_set<std::uint32_t>> had(lives.size());
  for (std::size_t i = 0; i < lives.size(); ++i) {
    had[i].insert(kSimFirstFrequency);
    for (const Frequency& set : sets) {
      if (overlap(set.span, lives[i])) had[i].insert(set.hz);
    }
  }
  long wrong = 0;
  for (const Frequency& got : gets) {
    bool possible = false;
    for (std::size_t i = 0; i < lives.size() && !possible; ++i) {
      possible = overlap(got.span, lives[i]) && had[i].contains(got.hz);
    }
    if (!possible) ++wrong;
  }
  return wrong;
}

// Reads right after a set answered as done that show something else, when no
// other set was out meanwhile that asked for what they show, and no new
// stand-in began meanwhile on its first frequency.
std::vector<Check> unconfirmedSets(const std::vector<Check>& checks,
                                   const std::vector<Frequency>& sets,
                                   const std::vector<Span>& lives) {
  std::vector<Check> wrong;
  for (const Check& check : checks) {
    if (check.read == check.set) continue;
    bool explained = false;
    for (const Frequency& set : sets) {
      const bool own = set.span.from == check.span.from && set.hz == check.set;
      if (!own && set.hz == check.read && overlap(set.span, check.span)) {
        explained = true;
        break;
      }
    }
    for (std::size_t i = 0; i < lives.size() && !explained; ++i) {
      explained =
          check.read == kSimFirstFrequency && overlap({lives[i].from, lives[i].from}, check.span);
    }
    if (!explained) wrong.push_back(check);
  }
  return wrong;
}

// Whether `at` lies well inside a life of the stand-in, away from its stop
// and start.
bool driverUp(Clock::time_point at, const std::vector<Span>& lives) {
  return std::any_of(lives.begin(), lives.end(), [at](const Span& life) {
    return life.from + kNearRestart < at && at + kNearRestart < life.to;
  });
}

// Error answers given while the radio was there all along, and of them the
// sets refused because another client's set of another frequency was out
// meanwhile: the block has one request for the frequency, and the later
// one takes its place.
std::string errorsWhileUp(const Tally& tally, const std::vector<Frequency>& sets,
                          const std::vector<Span>& lives) {
  const long errors = std::count_if(tally.errorTimes().begin(), tally.errorTimes().end(),
                                    [&lives](Clock::time_point at) { return driverUp(at, lives); });
  long overtaken = 0;
  for (const Frequency& refused : tally.refusedSets()) {
    if (!driverUp(refused.span.to, lives)) continue;
    overtaken += std::any_of(sets.begin(), sets.end(), [&refused](const Frequency& set) {
      return set.hz != refused.hz && overlap(set.span, refused.span);
    });
  }
  return std::to_string(errors) + " (" + std::to_string(overtaken) + " sets overtaken)";
}

void printRow(const std::string& measure, const std::string& bridge, const std::string& cat) {
  std::printf("%-36s %22s %22s\n", measure.c_str(), bridge.c_str(), cat.c_str());
}

std::string errorsText(const Tally& tally) {
  std::string text;
  for (const auto& [kind, count] : tally.errorsByKind()) {
    text += (text.empty() ? "" : ", ") + kind + " x" + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

std::string mebibytesText(std::uint64_t from, std::uint64_t to) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f -> %.2f MiB", mebibytes(from), mebibytes(to));
  return text;
}

int soak(long seconds) {
  if (blockPublished()) {
    throw Failure(
        "\"/TQ615\" is published by another program; the soak needs the name for itself "
        "(run it in a mount namespace with a /dev/shm of its own)");
  }
  const std::uint16_t port = freePort();
  Process bridge({TQ615RIGD_PATH, "-T", "127.0.0.1", "-t", std::to_string(port)});
  awaitListening(bridge, "tq615rigd", port);
  const ScratchDirectory scratch;
  const std::string link = scratch.path() + "/cat";
  Process cat({TQ615CAT_PATH, "--pty", link});
  awaitLink(cat, link);
  StandIn standIn;
  standIn.start();

  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::seconds(seconds);
  std::printf(
      "soak of %ld s: tq615rigd on port %u with %d tracking clients and 1 like WSJT-X, "
      "tq615cat --pty with 1 CAT program, tq615sim --latency %s restarted every %lld s "
      "(every other time after %lld s without a driver)\nload average before: %s\n",
      seconds, port, kBridgeClients, kSimLatencyMs, static_cast<long long>(kSimCycle.count()),
      static_cast<long long>(kSimDownTime.count()), loadAverage().c_str());
  std::fflush(stdout);

  Tally bridgeTally;
  Tally catTally;
  Watched watched[] = {{"tq615rigd", bridge, bridgeTally, {}, {}},
                       {"tq615cat", cat, catTally, {}, {}}};
  const Address address = loopback(port);
  ClientThreads clients;
  for (int i = 0; i < kBridgeClients; ++i) {
    clients.add(std::thread(trackingClient, address, static_cast<unsigned>(i + 1), end,
                            std::ref(bridgeTally)));
  }
  clients.add(std::thread(wsjtxClient, address, end, std::ref(bridgeTally)));
  clients.add(std::thread(catClient, link, end, std::ref(catTally)));

  long cycle = 0;
  Clock::time_point nextProgress = begin + kProgressEvery;
  while (!gStopped && Clock::now() < end) {
    const Clock::time_point cycleEnd = begin + kSimCycle * (cycle + 1);
    const bool withGap = cycle % 2 == 0;
    const Clock::time_point stopAt = withGap ? cycleEnd - kSimDownTime : cycleEnd;
    const Clock::time_point until = std::min({stopAt, nextProgress, end});
    sleepUntil(until);
    if (gStopped || Clock::now() >= end) break;
    if (Clock::now() >= nextProgress) {
      std::printf(
          "%5lld s: tq615rigd %ld answers, %ld errors, %ld malformed, %ld lost; "
          "tq615cat %ld answers, %ld errors, %ld malformed, %ld lost\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count()),
          bridgeTally.answers(), bridgeTally.errors(), bridgeTally.malformed(), bridgeTally.lost(),
          catTally.answers(), catTally.errors(), catTally.malformed(), catTally.lost());
      std::fflush(stdout);
      nextProgress += kProgressEvery;
    }
    if (Clock::now() >= stopAt) {
      for (Watched& server : watched) server.sample();
      standIn.stop();
      sleepUntil(std::min(cycleEnd, end));
      if (gStopped || Clock::now() >= end) break;
      standIn.start();
      ++cycle;
    }
  }
  const double ran = std::chrono::duration<double>(Clock::now() - begin).count();
  // A run shorter than a life of the stand-in has its only sample here.
  for (Watched& server : watched) {
    if (!server.first) server.sample();
  }
  bool running[2];
  pid_t pids[2];
  for (std::size_t i = 0; i < 2; ++i) {
    running[i] = watched[i].process.running();
    pids[i] = watched[i].process.pid();
  }
  clients.join();
  standIn.stop();
  int exits[2];
  for (std::size_t i = 0; i < 2; ++i) exits[i] = watched[i].process.stop();
  if (gStopped) throw Failure("stopped");

  std::vector<Frequency> sets = bridgeTally.sets();
  sets.insert(sets.end(), catTally.sets().begin(), catTally.sets().end());

  std::printf("\nran %.0f s; tq615sim started %zu times", ran, standIn.lives().size());
  if (standIn.badExits() > 0) std::printf(", %d of them ended badly", standIn.badExits());
  std::printf("; load average after: %s\n\n", loadAverage().c_str());
  printRow("measure", "tq615rigd", "tq615cat");
  bool failed = false;
  long wrongTotal[2] = {};
  std::vector<Check> wrongChecks[2];
  for (std::size_t i = 0; i < 2; ++i) {
    Tally& tally = watched[i].tally;
    wrongChecks[i] = unconfirmedSets(tally.checks(), sets, standIn.lives());
    wrongTotal[i] = tally.malformed() + static_cast<long>(wrongChecks[i].size()) +
                    impossibleReads(tally.gets(), sets, standIn.lives());
  }
  const auto both = [&](const std::string& measure, const auto& text) {
    printRow(measure, text(0), text(1));
  };
  both("answers", [&](std::size_t i) { return std::to_string(watched[i].tally.answers()); });
  both("error answers", [&](std::size_t i) { return errorsText(watched[i].tally); });
  both("  of them with the driver up",
       [&](std::size_t i) { return errorsWhileUp(watched[i].tally, sets, standIn.lives()); });
  both("sets done, confirmed by a read", [&](std::size_t i) {
    const Tally& tally = watched[i].tally;
    return std::to_string(tally.checks().size() - wrongChecks[i].size()) + " of " +
           std::to_string(tally.checks().size());
  });
  both("wrong answers", [&](std::size_t i) { return std::to_string(wrongTotal[i]); });
  both("answers split over two reads", [&](std::size_t i) {
    return i == 0 ? std::to_string(watched[i].tally.splitAnswers()) : std::string("-");
  });
  both("connections lost, answers late",
       [&](std::size_t i) { return std::to_string(watched[i].tally.lost()); });
  both("running at the end, same pid",
       [&](std::size_t i) { return (running[i] ? "yes, " : "NO, ") + std::to_string(pids[i]); });
  both("exit code on SIGTERM", [&](std::size_t i) { return std::to_string(exits[i]); });
  both("RSS (VmRSS), start -> end",
       [&](std::size_t i) { return mebibytesText(watched[i].first->rss, watched[i].last.rss); });
  both("peak RSS (VmHWM), start -> end", [&](std::size_t i) {
    return mebibytesText(watched[i].first->peakRss, watched[i].last.peakRss);
  });
  both("open files, start -> end", [&](std::size_t i) {
    return std::to_string(watched[i].first->files) + " -> " + std::to_string(watched[i].last.files);
  });

  std::vector<std::string> faults;
  for (std::size_t i = 0; i < 2; ++i) {
    const Watched& server = watched[i];
    const std::string& name = server.name;
    if (wrongTotal[i] > 0) faults.push_back(name + " gave wrong answers");
    if (server.tally.lost() > 0) faults.push_back(name + " lost a client or answered late");
    if (!running[i]) faults.push_back(name + " died");
    if (exits[i] != 0) faults.push_back(name + " did not end with 0 on SIGTERM");
    if (server.last.peakRss > server.first->peakRss + kGrowthBound) {
      faults.push_back(name + "'s peak RSS grew by more than 1 MiB");
    }
    if (server.last.files > server.first->files) faults.push_back(name + " holds more files");
    for (const std::string& note : server.tally.notes()) {
      std::printf("  %s: %s\n", name.c_str(), note.c_str());
    }
    for (std::size_t c = 0; c < wrongChecks[i].size() && c < 10; ++c) {
      const Check& check = wrongChecks[i][c];
      std::printf("  %s: set %u, read %u right after, %.3f s into the soak\n", name.c_str(),
                  check.set, check.read,
                  std::chrono::duration<double>(check.span.from - begin).count());
    }
  }
  if (standIn.badExits() > 0) faults.push_back("tq615sim ended badly");
  failed = !faults.empty();
  std::printf("\n%s", failed ? "FAILED:" : "passed: no wrong answer, no crash, no growth\n");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    std::printf("%s %s%s", i == 0 ? "" : ",", faults[i].c_str(),
                i + 1 == faults.size() ? "\n" : "");
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  measuring::catchStopSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1) {
      const std::string text(args[0]);
      char* rest = nullptr;
      const long seconds = std::strtol(text.c_str(), &rest, 10);
      if (seconds < 1 || *rest != '\0') throw Failure("not a number of seconds: " + text);
      return soak(seconds);
    }
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "soak_benchmark: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
  return 2;
}
