// The calendar, for the time stamps of log lines.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// The local calendar time of `seconds` since 1970 UTC, also where the C
// library's time_t has only 32 bits.
std::tm localTime(std::int64_t seconds);

}  // namespace platform
