/*
 * Reads a time of day as one whole number, checks it and writes it over the time part of the
 * system's current date and time.
 */
#include "display/ClockSetting.h"

#include "common/Utilities.h"

namespace posiview {

using namespace interfaces;
using namespace common;

bool SetClockFromUtcText(std::string_view utcText, SystemTime& systemTime) {
  const int n = StrToIntDef(utcText, -1);
  if (n < 0) return false;
  // 123456 splits into 12, 34 and 56; a short number counts from the seconds, so 5 is 00:00:05.
  const int hour = n / 10000;
  const int minute = n / 100 % 100;
  const int second = n % 100;
  // Checked before the 16-bit fields would cut an hour of 65548 down to 12.
  if (hour >= 24 || minute >= 60 || second >= 60) return false;
  CalendarTime time = systemTime.GetSystemTime();
  time.Hour = static_cast<std::uint16_t>(hour);
  time.Minute = static_cast<std::uint16_t>(minute);
  time.Second = static_cast<std::uint16_t>(second);
  time.Milliseconds = 0;
  return systemTime.SetSystemTime(time);
}

}  // namespace posiview
