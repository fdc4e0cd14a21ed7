/*
 * Renders milliseconds since the epoch as local date and time to the second, with the milliseconds
 * appended as three digits.
 */
#include "sim/time_stamp.h"

#include <cstdio>
#include <ctime>

#include "sim/sim_platform.h"

std::string formatTimeStamp(std::int64_t millisecondsSinceEpoch) {
  const std::tm local = sim_platform::localTime(millisecondsSinceEpoch / 1000);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char text[48];
  // For example, 1500 ms gives second 1 and ".500".
  std::snprintf(text, sizeof text, "%s.%03d", date,
                static_cast<int>(millisecondsSinceEpoch % 1000));
  return text;
}
