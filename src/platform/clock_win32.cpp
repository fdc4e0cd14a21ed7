#include <time.h>

#include "platform/clock.h"

namespace platform {

// time_t has 32 bits on 32-bit Windows with the classic run time, and its
// localtime would wrap in 2038: the 64-bit call is named outright.
std::tm localTime(std::int64_t seconds) {
  const __time64_t time = seconds;
  std::tm local{};
  _localtime64_s(&local, &time);
  return local;
}

}  // namespace platform
