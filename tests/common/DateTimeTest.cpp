#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "common/SystemClock.h"

using namespace interfaces;
using namespace common;

namespace {

TEST(DateTimeTest, KnownValues) {
  struct Case {
    DateTimeParts parts;
    DateTime value;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2024, 1, 31, 23, 59, 59, 0}, 45322.0 + 86399.0 / 86400.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.0 + 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value) << c.value;
    EXPECT_EQ(DecodeDateTime(c.value), c.parts) << c.value;
  }
}

TEST(DateTimeTest, DecodeRoundsToTheMillisecond) {
  // 14:05:09 does not hold exactly in a double; it must not read 14:05:08.
  for (int second = 0; second < 60; ++second) {
    const DateTimeParts parts{2026, 12, 16, 14, 5, second, 0};
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(parts)), parts) << second;
  }
  const DateTimeParts late{2026, 12, 31, 23, 59, 59, 999};
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(late)), late);
}

TEST(DateTimeClockTest, SystemClockIsNearTheLocalTime) {
  const DateTimeParts now = DecodeDateTime(SystemClock().Now());
  EXPECT_GE(now.Year, 2024);
  const std::uint32_t a = SystemClock().TickCount();
  const std::uint32_t b = SystemClock().TickCount();
  EXPECT_LT(b - a, 1000u);
}

}  // namespace
