#include <time.h>

#include "platform/clock.h"

namespace platform {

std::tm localTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace platform
