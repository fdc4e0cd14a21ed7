// The time stamps of the stand-in's and the bridge's logs.
#pragma once

#include <cstdint>
#include <string>

// "YYYY-MM-DD hh:mm:ss.mmm" in local time, for milliseconds since 1970 UTC;
// right past 2038 too.
std::string formatTimeStamp(std::int64_t millisecondsSinceEpoch);
// The same for now.
std::string timeStampNow();
