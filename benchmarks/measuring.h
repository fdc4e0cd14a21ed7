// What both benchmarks of the real programs share: stopping on Ctrl+C,
// failing with a message, times in milliseconds, percentiles, and figures
// from /proc.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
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

}  // namespace measuring
