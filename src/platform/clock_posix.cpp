/*
 * POSIX versions of the clock calls: localtime_r for the calendar, CLOCK_MONOTONIC scaled to
 * microseconds, and a poll on no descriptors as the sleep.
 */
#include <poll.h>
#include <time.h>

#include "platform/clock.h"

namespace platform {

std::tm localTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

std::int64_t steadyMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void pause(int milliseconds) {
  poll(nullptr, 0, milliseconds);
}

}  // namespace platform
