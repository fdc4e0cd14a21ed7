/*
 * Formats milliseconds since the epoch as local date and time: platform::localTime converts the
 * whole seconds, and the remainder of the milliseconds is appended as a three-digit fraction.
 */
#include "shared/time_stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"

std::string formatTimeStamp(std::int64_t millisecondsSinceEpoch) {
  const std::tm local = platform::localTime(millisecondsSinceEpoch / 1000);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char text[48];
  // The fraction is the last three digits of the count: 1700000000123 ms ends in ".123".
  std::snprintf(text, sizeof text, "%s.%03d", date,
                static_cast<int>(millisecondsSinceEpoch % 1000));
  return text;
}

std::string timeStampNow() {
  using namespace std::chrono;
  return formatTimeStamp(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
