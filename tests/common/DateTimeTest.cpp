/*
 * Checks the conversion between calendar fields and LocalTime in both directions, the wait until
 * the next point of a periodic grid, and the real system clock. The first two compare exact
 * numbers from tables. The last reads the running clock, so it can only ask for plausible values
 * within wide margins.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/DateTime.h"
#include "common/SystemClock.h"

using namespace interfaces;
using namespace common;
using namespace std::chrono;

namespace {

TEST(DateTimeTest, FieldsOfKnownTimes) {
  struct Case {
    DateTimeParts parts;
    long long msSince1970;
  };
  // Times before 1970 must round down, not towards zero: -500 ms is second 59 of the previous day
  // plus 500 ms, not second 0 with a negative rest.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1899, 12, 30, 0, 0, 0, 0}, -2209161600000},
      {{2000, 2, 29, 12, 0, 0, 0}, 951825600000},
      {{2024, 1, 31, 23, 59, 59, 999}, 1706745599999},
      {{1969, 12, 31, 23, 59, 59, 500}, -500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msSince1970);
    const LocalTime time{milliseconds(c.msSince1970)};
    EXPECT_EQ(LocalTimeOf(c.parts), time);
    EXPECT_EQ(PartsOf(time), c.parts);
  }
}

TEST(DateTimeTest, WaitToTheNextGridPoint) {
  const SteadyTime start{hours(1000)};
  // The wait is the period less the remainder: 12 with period 5 leaves 2, so 3. Exactly on a point
  // it is a whole period, never 0, and a time before the start also waits a whole period.
  // 4294967344 lies just past 2^32: its remainder is 44, giving 56, while a count cut to 32 bits
  // would be 48 and give 52.
  const struct {
    long long Since;
    unsigned Period;
    unsigned Wait;
  } cases[] = {{0, 100, 100},         {5, 100, 95},    {100, 100, 100}, {1999, 100, 1},
               {4294967344, 100, 56}, {-30, 100, 100}, {12, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Since);
    EXPECT_EQ(MsToNextGridPoint(start, start + milliseconds(c.Since), c.Period), c.Wait);
  }
}

TEST(DateTimeClockTest, SystemClockIsNearTheLocalTimeAndUtc) {
  const auto local = SystemClock().Now().time_since_epoch();
  const auto utc = SystemClock().Utc().time_since_epoch();
  EXPECT_GE(PartsOf(SystemClock().Now()).Year, 2024);
  // No zone is more than 14 hours from UTC.
  EXPECT_LT(std::chrono::abs(duration_cast<milliseconds>(local - utc)), hours(15));
  const SteadyTime a = SystemClock().Steady();
  EXPECT_LT(SystemClock().Steady() - a, seconds(1));
}

}  // namespace
