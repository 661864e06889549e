// The real system clock, only ever read: setting it is checked on a fake
// (tests/display/ClockSettingTest.cpp).
#include <gtest/gtest.h>

#include <string>

#include "platform/PosixSystemTime.h"

using namespace interfaces;
using namespace platform;

namespace {

// What the adapter refuses before it asks the system.
TEST(PosixSystemTimeValidityTest, ValidDatesAndTimes) {
  const struct {
    CalendarTime Time;
    bool Valid;
  } cases[] = {
      {{2024, 2, 4, 29, 23, 59, 58, 765}, true}, {{2023, 2, 0, 29, 0, 0, 0, 0}, false},
      {{2000, 2, 0, 29, 0, 0, 0, 0}, true},      {{1900, 2, 0, 29, 0, 0, 0, 0}, false},
      {{2024, 4, 0, 31, 0, 0, 0, 0}, false},     {{2024, 13, 0, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 0, 0, 0, 0, 0, 0}, false},      {{2024, 1, 0, 1, 24, 0, 0, 0}, false},
      {{2024, 1, 0, 1, 0, 0, 0, 1000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Time.Month) + "/" + std::to_string(c.Time.Day));
    EXPECT_EQ(IsValidSystemTime(c.Time), c.Valid);
  }
}

TEST(PosixSystemTimeTest, ReadsTheRealClockAndRefusesAnInvalidTime) {
  PosixSystemTime systemTime;
  const CalendarTime now = systemTime.GetSystemTime();
  EXPECT_TRUE(IsValidSystemTime(now));
  EXPECT_GE(now.Year, 2020);
  // Refused before the system is asked: the clock is never touched.
  CalendarTime hour24 = now;
  hour24.Hour = 24;
  EXPECT_FALSE(systemTime.SetSystemTime(hour24));
}

}  // namespace
