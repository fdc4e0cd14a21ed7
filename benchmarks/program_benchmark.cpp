// What a user of the real controller feels and what it costs the machine: the
// built tq615ctl runs in a pseudo-terminal against a block published here, and
// is timed from the outside, system calls and context switches included.
//
//   program_benchmark [PATH-TO-tq615ctl]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/status_line.h"
#include "measuring.h"
#include "shared/control_block.h"
#include "support/example_radio.h"
#include "support/terminal.h"

namespace {

using namespace std::chrono_literals;
using measuring::Clock;
using measuring::cpuNanoseconds;
using measuring::Failure;
using measuring::percentile;
using measuring::statusBytes;
using measuring::stopIfAsked;
using measuring::toMilliseconds;

constexpr int kKeySamples = 200;
constexpr int kRedrawSamples = 200;
constexpr int kStartSamples = 100;
// Keys and changes come at random moments spread over more than one 50 ms
// pause, so that a polling program is caught at every point of its round.
constexpr std::chrono::microseconds kShortestGap = 2ms;
constexpr std::chrono::microseconds kLongestGap = 52ms;
// Each phase stops taking samples when its time is up, which bounds the run.
constexpr auto kPhaseBudget = 15s;
constexpr auto kSamplePatience = 2s;
constexpr auto kIdleSleep = 50ms;
constexpr int kIdleRounds = 200;
constexpr int kIdleSlices = 10;
// How often a wait looks at the block: the finest step of every latency.
constexpr auto kLookEvery = 100us;

// --- The program -----------------------------------------------------------------

// The controller on a terminal of its own, as a user starts it.
class TerminalProgram {
 public:
  explicit TerminalProgram(const std::string& path) {
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw Failure("cannot open a pseudo-terminal");
    if (pid_ == 0) {
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalProgram() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(terminal_);
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  void type(std::string_view keys) {
    if (write(terminal_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw Failure("cannot type into the terminal");
    }
  }

  // Takes what the program wrote, waiting at most `wait` for it.
  void read(std::chrono::nanoseconds wait) {
    pollfd from{terminal_, POLLIN, 0};
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
    const timespec timeout{seconds.count(), (wait - seconds).count()};
    if (ppoll(&from, 1, &timeout, nullptr) <= 0) return;
    char buffer[4096];
    const ssize_t count = ::read(terminal_, buffer, sizeof buffer);
    if (count > 0) output_.append(buffer, static_cast<std::size_t>(count));
  }

  // Keeps the terminal drained until `until`.
  void idle(Clock::time_point until) {
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      stopIfAsked();
      read(until - now);
    }
  }

  // The time from `from` until `done` holds; none when the program ended or
  // took longer than kSamplePatience.
  std::optional<Clock::duration> timeUntil(const std::function<bool()>& done,
                                           Clock::time_point from) {
    for (;;) {
      if (done()) return Clock::now() - from;
      if (Clock::now() - from > kSamplePatience || !running()) return std::nullopt;
      stopIfAsked();
      read(kLookEvery);
    }
  }

  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // Esc, and the exit code it ends with; none when it does not end.
  std::optional<int> quit() {
    type("\x1b");
    const auto ended = timeUntil([this] { return !running(); }, Clock::now());
    if (!ended && running()) return std::nullopt;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int terminal_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::string output_;
};

// --- Samples and the table -------------------------------------------------------

struct Row {
  std::string measure;
  std::vector<double> milliseconds;
};

class Gaps {
 public:
  Clock::duration next() { return std::chrono::microseconds(spread_(random_)); }

 private:
  std::mt19937 random_{615};  // the same gaps on every run
  std::uniform_int_distribution<std::int64_t> spread_{kShortestGap.count(), kLongestGap.count()};
};

// Presses `keys` again and again, each time after putting the marker back into
// the one request field they write, and times until that field changes.
template <typename Field>
Row keyToRequest(std::string measure, TerminalProgram& program, std::string_view keys,
                 volatile Field& field, Gaps& gaps) {
  Row row{std::move(measure), {}};
  const auto marker = static_cast<Field>(kMarker);
  const Clock::time_point end = Clock::now() + kPhaseBudget;
  while (row.milliseconds.size() < kKeySamples && Clock::now() < end) {
    field = marker;
    program.idle(Clock::now() + gaps.next());
    const Clock::time_point pressed = Clock::now();
    program.type(keys);
    const auto taken = program.timeUntil([&] { return field != marker; }, pressed);
    if (!taken) throw Failure("tq615ctl did not carry out a key: " + row.measure);
    row.milliseconds.push_back(toMilliseconds(*taken));
  }
  return row;
}

// Moves the level bar back and forth and times until the terminal shows the
// line with the new level.
Row changeToRedraw(TerminalProgram& program, ControlBlock& block, Gaps& gaps) {
  Row row{"block change -> redraw", {}};
  const Clock::time_point end = Clock::now() + kPhaseBudget;
  while (row.milliseconds.size() < kRedrawSamples && Clock::now() < end) {
    program.idle(Clock::now() + gaps.next());
    const std::size_t seenBefore = program.output().size();
    const Clock::time_point changed = Clock::now();
    block.level = block.level == 128 ? 64 : 128;
    const std::string line = formatStatusLine(block);
    const auto shown = program.timeUntil(
        [&] { return program.output().find(line, seenBefore) != std::string::npos; }, changed);
    if (!shown) throw Failure("tq615ctl did not redraw a changed block");
    row.milliseconds.push_back(toMilliseconds(*shown));
  }
  return row;
}

Row startToFirstLine(const std::string& path, const ControlBlock& block) {
  Row row{"start -> first status line", {}};
  const std::string line = formatStatusLine(block);
  const Clock::time_point end = Clock::now() + kPhaseBudget;
  while (row.milliseconds.size() < kStartSamples && Clock::now() < end) {
    const Clock::time_point started = Clock::now();
    TerminalProgram program(path);
    const auto shown = program.timeUntil(
        [&] { return program.output().find(line) != std::string::npos; }, started);
    if (!shown) throw Failure("tq615ctl did not draw its status line:\n" + program.output());
    row.milliseconds.push_back(toMilliseconds(*shown));
  }
  return row;
}

struct IdleCpu {
  double seconds;
  // Nanoseconds on a CPU in each slice. The ratio of the slices' medians sets
  // aside moments when other work on the machine made wake-ups expensive: far
  // from the ratio of the sums, it tells that the machine was not quiet.
  std::vector<double> program;
  std::vector<double> bare;
};

// The program left alone, beside a loop that does nothing but sleep as long as
// its pause, over the same seconds.
IdleCpu idleCpu(TerminalProgram& program) {
  const std::string programStat = "/proc/" + std::to_string(program.pid()) + "/schedstat";
  const std::string bareStat = "/proc/thread-self/schedstat";
  const timespec pause{0, std::chrono::nanoseconds(kIdleSleep).count()};
  IdleCpu idle{0, {}, {}};
  const Clock::time_point begin = Clock::now();
  for (int slice = 0; slice < kIdleSlices; ++slice) {
    const std::uint64_t programBefore = cpuNanoseconds(programStat);
    const std::uint64_t bareBefore = cpuNanoseconds(bareStat);
    for (int round = 0; round < kIdleRounds / kIdleSlices; ++round) {
      stopIfAsked();
      nanosleep(&pause, nullptr);
    }
    idle.bare.push_back(static_cast<double>(cpuNanoseconds(bareStat) - bareBefore));
    idle.program.push_back(static_cast<double>(cpuNanoseconds(programStat) - programBefore));
  }
  idle.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return idle;
}

void printTable(const std::vector<Row>& rows, const IdleCpu& idle, std::uint64_t peakRss) {
  std::printf("%-30s %8s %11s %11s\n", "measure", "samples", "p50", "p99");
  for (const Row& row : rows) {
    std::printf("%-30s %8zu %8.2f ms %8.2f ms\n", row.measure.c_str(), row.milliseconds.size(),
                percentile(row.milliseconds, 0.50), percentile(row.milliseconds, 0.99));
  }
  const double program = std::accumulate(idle.program.begin(), idle.program.end(), 0.0);
  const double bare = std::accumulate(idle.bare.begin(), idle.bare.end(), 0.0);
  std::printf("%-30s %.2fx a bare %lld ms sleep loop (%.0f against %.0f us; slice medians %.2fx)\n",
              ("idle CPU over " + std::to_string(std::lround(idle.seconds)) + " s").c_str(),
              program / bare, static_cast<long long>(kIdleSleep.count()), program / 1000,
              bare / 1000, percentile(idle.program, 0.5) / percentile(idle.bare, 0.5));
  std::printf("%-30s %.2f MiB\n", "peak RSS (VmHWM)",
              static_cast<double>(peakRss) / (1024.0 * 1024.0));
}

int run(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) throw Failure("cannot run " + path);
  // Refused while a driver or another program publishes the name.
  TestBlock own;
  ControlBlock& block = own.block();
  showExampleRadio(block);
  markRequests(block);

  std::printf("%s\n\n", path.c_str());
  std::fflush(stdout);
  std::vector<Row> rows;
  Gaps gaps;
  TerminalProgram program(path);
  if (!program.timeUntil([&] { return program.output().find("\rQRG:") != std::string::npos; },
                         Clock::now())) {
    throw Failure("tq615ctl did not start:\n" + program.output());
  }
  rows.push_back(
      keyToRequest("key -> request, Up (ESC [ A)", program, "\x1b[A", block.setFrequency, gaps));
  rows.push_back(keyToRequest("key -> request, h", program, "h", block.setPower, gaps));
  rows.push_back(changeToRedraw(program, block, gaps));

  program.idle(Clock::now() + 200ms);  // the last drawings settle
  const IdleCpu idle = idleCpu(program);
  const std::uint64_t peakRss = statusBytes(program.pid(), "VmHWM");
  if (program.quit() != 0) throw Failure("tq615ctl did not end with 0 on Esc");

  rows.push_back(startToFirstLine(path, block));
  printTable(rows, idle, peakRss);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: %s [PATH-TO-tq615ctl]\n", argv[0]);
    return 2;
  }
  measuring::catchStopSignals(false);
  try {
    return run(argc == 2 ? argv[1] : TQ615CTL_PATH);
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "program_benchmark: %s\n", failure.what());
    return 1;
  }
}
