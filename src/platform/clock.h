// The calendar, for the time stamps of log lines, and the steady clock that
// the serving loops measure their waits by.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The local calendar time of `seconds` since 1970 UTC, also where the C
// library's time_t has only 32 bits.
std::tm localTime(std::int64_t seconds);

// A steady clock in microseconds, from an arbitrary start.
std::int64_t steadyMicroseconds();

}  // namespace platform
