#include "ClockSetting.h"

#include "Utilities.h"

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool IsValidSystemTime(const TSystemTime& time) {
  if (time.Year < 1601 || time.Month < 1 || time.Month > 12) return false;
  if (time.Day < 1 || time.Day > DaysInMonth(time.Year, time.Month)) return false;
  return time.Hour < 24 && time.Minute < 60 && time.Second < 60 && time.Milliseconds < 1000;
}

bool SetClockFromUtcText(std::string_view utcText, ISystemTime& systemTime) {
  const int n = StrToIntDef(utcText, -1);
  if (n < 0) return false;
  const int hour = n / 10000;
  const int minute = n / 100 % 100;
  const int second = n % 100;
  // Checked before the 16-bit fields would cut an hour of 65548 down to 12.
  if (hour >= 24 || minute >= 60 || second >= 60) return false;
  TSystemTime time = systemTime.GetSystemTime();
  time.Hour = static_cast<std::uint16_t>(hour);
  time.Minute = static_cast<std::uint16_t>(minute);
  time.Second = static_cast<std::uint16_t>(second);
  time.Milliseconds = 0;
  return systemTime.SetSystemTime(time);
}
