// tq615web as the viewers of its event stream meet it, on loopback, serving a
// block published here: the system calls of a server nobody watches, the time
// from a change in the block to the event that carries it, 64 viewers that
// must each get every change once at 20 changes a second, the CPU that costs
// against one viewer's, and memory. Run by hand; it asserts nothing.
//
//   web_benchmark [PATH-TO-tq615web]
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "measuring.h"
#include "processes.h"
#include "shared/control_block.h"
#include "support/example_radio.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Clock;
using measuring::cpuNanoseconds;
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

constexpr int kChanges = 1000;
// Changes come at random moments spread evenly over 20 ms, two rounds of a
// server that looks at the block every 10 ms, so that every point of a round
// is caught alike.
constexpr auto kLookEvery = 10ms;
constexpr auto kShortestGap = 1ms;
constexpr auto kLongestGap = kShortestGap + 2 * kLookEvery;
constexpr int kViewers = 64;
constexpr auto kChangeEvery = 50ms;  // 20 changes a second
constexpr int kFanOutChanges = 200;  // 10 s of them
constexpr auto kIdleWatch = 3s;
constexpr auto kStartPatience = 5s;
constexpr auto kEventPatience = 5s;
// What the fan-out's changes start from, 25 kHz apart, each frequency once.
constexpr std::uint32_t kFirstHz = 430000000;
constexpr std::uint32_t kStepHz = 25000;

// --- A viewer -----------------------------------------------------------------------

// One reader of GET /api/v1/events over its own connection, as a browser's
// EventSource: the states the events carry, in the order they came.
class Viewer {
 public:
  explicit Viewer(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw Failure("cannot connect to tq615web on port " + std::to_string(port));
    }
    const std::string request =
        "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAccept: text/event-stream\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      throw Failure("cannot send a request to tq615web");
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Viewer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  int fd() const { return fd_; }

  // Takes what has come; the states of the events it completed, in order.
  std::vector<std::string> take() {
    char chunk[16384];
    for (;;) {
      const ssize_t count = read(fd_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (count <= 0) throw Failure("tq615web closed an event stream");
      raw_.append(chunk, static_cast<std::size_t>(count));
    }
    if (!headed_) {
      const std::size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return {};
      const std::string head = raw_.substr(0, end);
      if (!head.starts_with("HTTP/1.1 200")) {
        throw Failure("tq615web answered the event stream with \"" + head.substr(0, 40) + "\"");
      }
      chunked_ = head.find("chunked") != std::string::npos;
      raw_.erase(0, end + 4);
      headed_ = true;
    }
    unchunk();
    std::vector<std::string> states;
    std::size_t end;
    while ((end = body_.find("\n\n")) != std::string::npos) {
      const std::string event = body_.substr(0, end);
      body_.erase(0, end + 2);
      // Comments, the keep-alives, are no events.
      if (event.starts_with("data: ")) states.push_back(event.substr(6));
    }
    return states;
  }

 private:
  // Moves what has come of the body from raw_ to body_, without the chunks'
  // sizes when it is sent in chunks.
  void unchunk() {
    if (!chunked_) {
      body_ += raw_;
      raw_.clear();
      return;
    }
    for (;;) {
      const std::size_t line = raw_.find("\r\n");
      if (line == std::string::npos) return;
      const std::size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
      if (raw_.size() < line + 2 + size + 2) return;
      body_.append(raw_, line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
    }
  }

  int fd_ = -1;
  bool headed_ = false;
  bool chunked_ = false;
  std::string raw_;   // as it came, past what is taken
  std::string body_;  // of the event stream, past the last whole event
};

// The frequency a state shows.
std::uint32_t frequencyOf(const std::string& state) {
  const std::size_t key = state.find("\"frequency\":");
  if (key == std::string::npos) throw Failure("an event without a frequency: " + state);
  return static_cast<std::uint32_t>(std::stoul(state.substr(key + 12)));
}

// Waits on every viewer until `until`; what each completed, by viewer.
std::vector<std::vector<std::string>> watch(std::vector<std::unique_ptr<Viewer>>& viewers,
                                            Clock::time_point until) {
  std::vector<std::vector<std::string>> states(viewers.size());
  std::vector<pollfd> fds;
  for (const auto& viewer : viewers) fds.push_back({viewer->fd(), POLLIN, 0});
  for (;;) {
    stopIfAsked();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() < 0) return states;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return states;
    for (std::size_t v = 0; v < fds.size(); ++v) {
      if (fds[v].revents == 0) continue;
      for (std::string& state : viewers[v]->take()) states[v].push_back(std::move(state));
    }
  }
}

// The next event of one viewer, which must come.
std::string nextState(Viewer& viewer) {
  const Clock::time_point giveUp = Clock::now() + kEventPatience;
  for (;;) {
    stopIfAsked();
    pollfd from{viewer.fd(), POLLIN, 0};
    const int ready = poll(&from, 1, 100);
    if (ready < 0 && errno != EINTR) throw Failure("cannot wait for an event");
    if (ready > 0) {
      std::vector<std::string> states = viewer.take();
      if (states.size() > 1) throw Failure("two events where one was due");
      if (states.size() == 1) return states.front();
    }
    if (Clock::now() > giveUp) throw Failure("no event came from tq615web in time");
  }
}

// --- The work ----------------------------------------------------------------------

// Until tq615web takes connections on `port`.
void awaitListening(Process& web, std::uint16_t port) {
  const Clock::time_point giveUp = Clock::now() + kStartPatience;
  for (;;) {
    stopIfAsked();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return;
    if (!web.running()) {
      if (web.exitCode() == 127) throw Failure("cannot run tq615web");
      throw Failure("tq615web ended with " + std::to_string(*web.exitCode()) +
                    " instead of listening on port " + std::to_string(port));
    }
    if (Clock::now() > giveUp)
      throw Failure("tq615web does not listen on port " + std::to_string(port));
    std::this_thread::sleep_for(10ms);
  }
}

// Each change of the frequency in the block, as the driver makes it, at a
// random moment, until one viewer's stream carries it.
std::vector<double> changesStreamed(std::uint16_t port, ControlBlock& block) {
  Viewer viewer(port);
  const std::uint32_t first = frequencyOf(nextState(viewer));
  if (first != block.frequency) {
    throw Failure("the first event shows " + std::to_string(first) + " Hz, not the block's " +
                  std::to_string(block.frequency));
  }
  std::mt19937 random{615};  // the same gaps on every run
  std::uniform_int_distribution<long> gap(std::chrono::microseconds(kShortestGap).count(),
                                          std::chrono::microseconds(kLongestGap).count() - 1);
  std::vector<double> streamed;
  streamed.reserve(kChanges);
  for (int change = 0; change < kChanges; ++change) {
    std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
    const std::uint32_t hz = change % 2 == 0 ? first + kStepHz : first;
    block.frequency = hz;
    const Clock::time_point changed = Clock::now();
    const std::uint32_t shown = frequencyOf(nextState(viewer));
    streamed.push_back(toMilliseconds(Clock::now() - changed));
    if (shown != hz) {
      throw Failure("an event showed " + std::to_string(shown) + " Hz where " + std::to_string(hz) +
                    " Hz was due");
    }
  }
  return streamed;
}

struct FanOut {
  double cpuMs = 0;  // tq615web's, over the changes
  int lost = 0;      // changes some viewer never got, over all viewers
  int twice = 0;     // events beyond one a change
};

// `count` viewers, each of which must get every one of the changes, made at
// 20 a second, exactly once.
FanOut fanOut(Process& web, std::uint16_t port, ControlBlock& block, int count) {
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int v = 0; v < count; ++v) viewers.push_back(std::make_unique<Viewer>(port));
  std::vector<std::vector<std::string>> got(viewers.size());
  // Every viewer's first state, before the changes start.
  const Clock::time_point giveUp = Clock::now() + kEventPatience;
  for (std::size_t v = 0; v < viewers.size(); ++v) {
    while (got[v].empty()) {
      if (Clock::now() > giveUp) throw Failure("a viewer got no first state");
      auto states = watch(viewers, Clock::now() + 100ms);
      for (std::size_t w = 0; w < states.size(); ++w) {
        got[w].insert(got[w].end(), states[w].begin(), states[w].end());
      }
    }
  }
  const std::string schedstat = "/proc/" + std::to_string(web.pid()) + "/schedstat";
  const std::uint64_t before = cpuNanoseconds(schedstat);
  std::vector<std::uint32_t> made;
  Clock::time_point next = Clock::now();
  for (int change = 0; change < kFanOutChanges; ++change) {
    const std::uint32_t hz = kFirstHz + static_cast<std::uint32_t>(change) * kStepHz;
    block.frequency = hz;
    made.push_back(hz);
    // Never sooner than two of the server's looks after the last, should this
    // benchmark fall behind: two changes within one look are rightly one event.
    next = std::max(next + kChangeEvery, Clock::now() + 2 * kLookEvery);
    auto states = watch(viewers, next);
    for (std::size_t v = 0; v < states.size(); ++v) {
      got[v].insert(got[v].end(), states[v].begin(), states[v].end());
    }
  }
  const std::uint64_t after = cpuNanoseconds(schedstat);
  auto late = watch(viewers, Clock::now() + 500ms);
  FanOut result;
  result.cpuMs = static_cast<double>(after - before) / 1e6;
  for (std::size_t v = 0; v < viewers.size(); ++v) {
    got[v].insert(got[v].end(), late[v].begin(), late[v].end());
    // Past the first state: each change once, and no other. Every change is
    // to a frequency of its own.
    std::map<std::uint32_t, int> seen;
    for (std::size_t e = 1; e < got[v].size(); ++e) ++seen[frequencyOf(got[v][e])];
    for (const std::uint32_t hz : made) {
      const auto found = seen.find(hz);
      if (found == seen.end()) {
        ++result.lost;
        continue;
      }
      result.twice += found->second - 1;
      seen.erase(found);
    }
    for (const auto& [hz, times] : seen) result.twice += times;
  }
  return result;
}

int measure(const std::string& webPath) {
  if (access(webPath.c_str(), X_OK) != 0) throw Failure("cannot run " + webPath);
  // Refused while a driver or another program publishes the name.
  TestBlock own;
  showExampleRadio(own.block());
  markRequests(own.block());

  const std::uint16_t port = freePort();
  Process web({webPath, "-l", "127.0.0.1:" + std::to_string(port)});
  awaitListening(web, port);

  std::printf("%s on 127.0.0.1:%u, serving a block published here\n", webPath.c_str(), port);
  std::printf("load average before: %s\n\n", loadAverage().c_str());
  std::fflush(stdout);

  std::this_thread::sleep_for(500ms);  // it settles after its start
  const long idleCalls = systemCalls(web, "tq615web", kIdleWatch);
  const std::vector<double> streamed = changesStreamed(port, own.block());
  const FanOut one = fanOut(web, port, own.block(), 1);
  const FanOut many = fanOut(web, port, own.block(), kViewers);
  const std::uint64_t peakRss = statusBytes(web.pid(), "VmHWM");
  // Once the viewers have gone, it must stop looking at the block.
  std::this_thread::sleep_for(500ms);
  const long leftCalls = systemCalls(web, "tq615web", kIdleWatch);

  std::printf("%-34s %12s %12s %7s  %s\n", "measure", "tq615web", "", "", "goal");
  printRow("system calls in 3 s, no viewer", std::to_string(idleCalls), "", std::nullopt, "0",
           idleCalls == 0);
  const double p50 = percentile(streamed, 0.5);
  const double p99 = percentile(streamed, 0.99);
  printRow("block change -> event, p50", milliseconds(p50), "", std::nullopt, "<= 10 ms",
           p50 <= 10.0);
  printRow("block change -> event, p99", milliseconds(p99), "", std::nullopt, "<= 20 ms",
           p99 <= 20.0);
  char text[32];
  std::snprintf(text, sizeof text, "%d / %d", one.lost, one.twice);
  printRow("1 viewer: changes lost / twice", text, "", std::nullopt, "0 / 0",
           one.lost == 0 && one.twice == 0);
  std::snprintf(text, sizeof text, "%d / %d", many.lost, many.twice);
  printRow("64 viewers: changes lost / twice", text, "", std::nullopt, "0 / 0",
           many.lost == 0 && many.twice == 0);
  std::snprintf(text, sizeof text, "%.1f ms", one.cpuMs);
  printRow("CPU over 10 s, 1 viewer", text, "", std::nullopt, "", std::nullopt);
  std::snprintf(text, sizeof text, "%.1f ms", many.cpuMs);
  const double ratio = many.cpuMs / one.cpuMs;
  printRow("CPU over 10 s, 64 viewers", text, "", ratio, "ratio < 2", ratio < 2);
  std::snprintf(text, sizeof text, "%.2f MiB", mebibytes(peakRss));
  printRow("peak RSS (VmHWM)", text, "", std::nullopt, "<= 8 MiB", peakRss <= 8ull * 1024 * 1024);
  printRow("system calls in 3 s, viewers gone", std::to_string(leftCalls), "", std::nullopt, "0",
           leftCalls == 0);
  std::printf(
      "(%zu changes of the frequency, %.0f to %.0f ms apart, to one viewer; %d changes at 20 a\n"
      " second to 1 viewer, then to %d)\n",
      streamed.size(), toMilliseconds(kShortestGap), toMilliseconds(kLongestGap), kFanOutChanges,
      kViewers);
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  measuring::catchStopSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.empty() || (args.size() == 1 && !args[0].starts_with("-"))) {
      return measure(args.empty() ? TQ615WEB_PATH : std::string(args[0]));
    }
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "web_benchmark: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s [PATH-TO-tq615web]\n", argv[0]);
  return 2;
}
