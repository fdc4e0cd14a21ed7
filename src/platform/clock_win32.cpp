#include <time.h>
#include <windows.h>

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

std::int64_t steadyMicroseconds() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER perSecond;
    QueryPerformanceFrequency(&perSecond);
    return perSecond.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::int64_t>(now.QuadPart / frequency * 1000000 +
                                   now.QuadPart % frequency * 1000000 / frequency);
}

void pause(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
