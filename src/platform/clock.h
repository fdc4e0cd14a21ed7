// The calendar, for the time stamps of log lines, the steady clock that the
// serving loops measure their waits by, and a plain sleep.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The local calendar time of `seconds` since 1970 UTC, also where the C
// library's time_t has only 32 bits.
std::tm localTime(std::int64_t seconds);

// A steady clock in microseconds, from an arbitrary start.
std::int64_t steadyMicroseconds();

// Sleeps for at least `milliseconds`.
void pause(int milliseconds);

}  // namespace platform
