#include "shared/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Noon UTC is still that day from twelve hours west of UTC to eleven east,
// and the next day further east; zones differ from UTC by whole minutes, so
// the seconds are known wherever the test runs.
TEST(TimeStampTest, FormatsTheLocalDateWithMilliseconds) {
  struct Case {
    std::int64_t millisecondsSinceEpoch;
    std::string date;
    std::string nextDate;
    std::string seconds;
  };
  for (const Case& c : {
           Case{1781265602417, "2026-06-12", "2026-06-13", ":02.417"},
           // Past 3:14:07 UTC that day, where 32-bit seconds run out.
           Case{2147515200000, "2038-01-19", "2038-01-20", ":00.000"},
           Case{4118387696999, "2100-07-04", "2100-07-05", ":56.999"},
       }) {
    SCOPED_TRACE(c.date);
    const std::string stamp = formatTimeStamp(c.millisecondsSinceEpoch);
    ASSERT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_TRUE(stamp.starts_with(c.date + " ") || stamp.starts_with(c.nextDate + " ")) << stamp;
    EXPECT_TRUE(stamp.ends_with(c.seconds)) << stamp;
  }
}

}  // namespace
