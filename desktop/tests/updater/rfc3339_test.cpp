/*
 * Checks parse_rfc3339 in three steps: which texts it takes, what it does with years a nanosecond
 * clock cannot hold, and how offsets and fractions shift the result. Failure is an empty optional,
 * while an out-of-range date is a success with a clamped value.
 */
#include "rfc3339.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

TEST(Rfc3339, AcceptsOnlyFullDateTimesWithOffset) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Days are checked against the calendar, so February 29 passes in 2024 and fails in 2025. Second
  // 60 is taken as a leap second, but hour 24 is not taken, and a decimal point needs a digit
  // after it.
  const Case cases[] = {
      {"2026-12-18T11:15:58Z", true},
      {"2026-12-18t11:15:58z", true},
      {"2026-12-18T11:15:58.5+08:00", true},
      {"2024-02-29T00:00:00-00:30", true},
      {"2026-12-31T23:59:60Z", true},
      {"2026-12-18T11:15:58", false},
      {"2026-12-18 11:15:58Z", false},
      {"2026-12-18", false},
      {"2025-02-29T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-12-18T24:00:00Z", false},
      {"2026-12-18T11:15:58.Z", false},
      {"2026-12-18T11:15:58+0800", false},
      {"2026-12-18T11:15:58+24:00", false},
      {"2026-12-18T11:15:58Z ", false},
      {"26-12-18T11:15:58Z", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.valid) << c.text;
}

TEST(Rfc3339, YearsBeyondTheNanosecondClockAreClampedNotOverflowed) {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  // Signed 64-bit nanoseconds reach about 292 years either side of 1970, roughly 1677 to 2262, so
  // 1012 lands on the minimum.
  EXPECT_EQ(parse_rfc3339("1012-01-02T03:04:05Z"), Instant::min());
  // Subtracting +23:59 moves this instant before year 0, just as -23:59 below moves past the end
  // of 9999; neither may wrap around.
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00+23:59"), Instant::min());
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:60-23:59"), Instant::max());
  EXPECT_LT(*parse_rfc3339("1678-01-01T00:00:00Z"), *parse_rfc3339("1970-01-01T00:00:00Z"));
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:01.5Z")->time_since_epoch(), std::chrono::milliseconds(1500));
}

TEST(Rfc3339, AppliesTheOffset) {
  // 19:15:58 less eight hours is 11:15:58, so both texts name one instant.
  EXPECT_EQ(parse_rfc3339("2026-12-18T19:15:58+08:00"), parse_rfc3339("2026-12-18T11:15:58Z"));
  EXPECT_EQ(*parse_rfc3339("2026-12-18T11:15:58.25Z") - *parse_rfc3339("2026-12-18T11:15:58Z"),
            std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace tessary::desktop
