#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ClockSetting.h"
#include "PosixSystemTime.h"
#include "RecordingSystemTime.h"

using namespace shared;
using namespace posiview;

namespace {

TEST(ClockSetting, TimeOfDayFromTheUtcText) {
  const struct {
    const char* Text;
    std::optional<TSystemTime> Expected;
  } cases[] = {
      {"123519", TSystemTime{2024, 2, 4, 29, 12, 35, 19, 0}},
      {"000000", TSystemTime{2024, 2, 4, 29, 0, 0, 0, 0}},
      {"5", TSystemTime{2024, 2, 4, 29, 0, 0, 5, 0}},
      {"235959", TSystemTime{2024, 2, 4, 29, 23, 59, 59, 0}},
      // Nothing rolls into the next minute, hour or day.
      {"246000", std::nullopt},
      {"240000", std::nullopt},
      {"126000", std::nullopt},
      {"123560", std::nullopt},
      // An hour the 16-bit field would cut down to 12.
      {"655480000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"140509 ", std::nullopt},
      {"12:35", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TRecordingSystemTime systemTime;
    EXPECT_EQ(SetClockFromUtcText(c.Text, systemTime), c.Expected.has_value());
    EXPECT_EQ(systemTime.Set, c.Expected);
  }
}

TEST(ClockSetting, ValidDatesAndTimes) {
  const struct {
    TSystemTime Time;
    bool Valid;
  } cases[] = {
      {kNow, true},
      {{2023, 2, 0, 29, 0, 0, 0, 0}, false},
      {{2000, 2, 0, 29, 0, 0, 0, 0}, true},
      {{1900, 2, 0, 29, 0, 0, 0, 0}, false},
      {{2024, 4, 0, 31, 0, 0, 0, 0}, false},
      {{2024, 13, 0, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 0, 0, 0, 0, 0, 0}, false},
      {{2024, 1, 0, 1, 24, 0, 0, 0}, false},
      {{2024, 1, 0, 1, 0, 0, 0, 1000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Time.Month) + "/" + std::to_string(c.Time.Day));
    EXPECT_EQ(IsValidSystemTime(c.Time), c.Valid);
  }
}

TEST(PosixSystemTime, ReadsAndSetsTheRealClock) {
  PosixSystemTime systemTime;
  const TSystemTime now = systemTime.GetSystemTime();
  EXPECT_TRUE(IsValidSystemTime(now));
  EXPECT_GE(now.Year, 2020);
  // Refused before the system is asked: the clock is never touched.
  TSystemTime hour24 = now;
  hour24.Hour = 24;
  EXPECT_FALSE(systemTime.SetSystemTime(hour24));
  // The clock set to what it reads: without the right to set it this fails
  // quietly, with it the clock moves by less than a millisecond.
  const bool set = systemTime.SetSystemTime(systemTime.GetSystemTime());
  RecordProperty("clock_set", set ? "yes" : "no");
}

}  // namespace
