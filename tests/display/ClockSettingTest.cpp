/*
 * Feeds UTC texts to SetClockFromUtcText and compares both its result and the time handed to the
 * recording clock, which must stay unset when the text is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RecordingSystemTime.h"
#include "display/ClockSetting.h"

using namespace interfaces;
using namespace posiview;

namespace {

TEST(ClockSettingTest, TimeOfDayFromTheUtcText) {
  const struct {
    const char* Text;
    std::optional<CalendarTime> Expected;
  } cases[] = {
      {"123519", CalendarTime{2024, 2, 4, 29, 12, 35, 19, 0}},
      {"000000", CalendarTime{2024, 2, 4, 29, 0, 0, 0, 0}},
      {"5", CalendarTime{2024, 2, 4, 29, 0, 0, 5, 0}},
      {"235959", CalendarTime{2024, 2, 4, 29, 23, 59, 59, 0}},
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
    // A fresh recorder per row, so that a refused text cannot show the time set by the row before.
    RecordingSystemTime systemTime;
    EXPECT_EQ(SetClockFromUtcText(c.Text, systemTime), c.Expected.has_value());
    EXPECT_EQ(systemTime.Set, c.Expected);
  }
}

}  // namespace
