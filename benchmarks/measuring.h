// What the benchmarks of the real programs share: stopping on Ctrl+C,
// failing with a message, times in milliseconds, percentiles, and figures
// from /proc.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace measuring {

using Clock = std::chrono::steady_clock;

// Set by onStop, the handler of the stop signals, so that a run cut short still
// cleans up after itself.
inline std::atomic<bool> gStopped{false};

inline void onStop(int) {
  gStopped = true;
}

// Ctrl+C, a kill and a hang-up end a run through onStop. With `quietPipes`, a
// peer gone while it is written to is a failed write, not the end.
inline void catchStopSignals(bool quietPipes = true) {
  struct sigaction action {};
  action.sa_handler = onStop;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  if (quietPipes) signal(SIGPIPE, SIG_IGN);
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void stopIfAsked() {
  if (gStopped) throw Failure("stopped");
}

inline double toMilliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The nearest-rank percentile; 0 of no values.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// A "Name:   N kB" line of /proc/PID/status, in bytes.
inline std::uint64_t statusBytes(pid_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  throw Failure("no " + std::string(name) + " in " + path);
}

// Nanoseconds on a CPU: the first field of schedstat, far finer than clock ticks.
inline std::uint64_t cpuNanoseconds(const std::string& schedstat) {
  std::ifstream in(schedstat);
  std::uint64_t nanoseconds = 0;
  if (!(in >> nanoseconds)) throw Failure("cannot read " + schedstat);
  return nanoseconds;
}

inline double mebibytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Figures taken beside other work on the machine are read beside this.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  double five = 0;
  in >> one >> five;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (1 min), %.2f (5 min)", one, five);
  return text;
}

// Times are taken and shown to the microsecond: two figures closer than that
// are on par, and a goal of at most a ratio is met within it.
inline constexpr double kResolutionMs = 0.001;

inline bool withinRatio(double oursMs, double theirsMs, double most) {
  return oursMs <= most * theirsMs + kResolutionMs;
}

inline std::string milliseconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", value);
  return text;
}

// A row of a table of ours beside theirs: the ratio where the two compare, and
// whether ours meets its goal where it has one.
inline void printRow(const std::string& measure, const std::string& ours, const std::string& theirs,
                     std::optional<double> ratio, const std::string& goal,
                     std::optional<bool> met) {
  char ratioText[16] = "";
  if (ratio) std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
  std::string verdict = goal;
  if (met) verdict += *met ? ": met" : ": MISSED";
  std::printf("%-34s %12s %12s %7s  %s\n", measure.c_str(), ours.c_str(), theirs.c_str(), ratioText,
              verdict.c_str());
}

}  // namespace measuring
