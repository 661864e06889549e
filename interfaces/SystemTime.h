// The computer's clock in UTC, to read and to set.
//
// REQUIRES: SetSystemTime refuses (false, clock untouched) any value for
// which IsValidSystemTime is false, and a clock the process may not set.
#pragma once

#include <chrono>
#include <cstdint>

namespace interfaces {

// A UTC date and time in 16-bit fields.
struct CalendarTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t DayOfWeek = 0;  // 0 = Sunday
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Milliseconds = 0;

  bool operator==(const CalendarTime&) const = default;
};

class SystemTime {
 public:
  virtual ~SystemTime() = default;
  virtual CalendarTime GetSystemTime() const = 0;
  virtual bool SetSystemTime(const CalendarTime& time) = 0;
};

// A real calendar date from 1601 on and a time of day within
// 00:00:00.000..23:59:59.999; nothing is rolled over into the next minute,
// hour or day.
inline bool IsValidSystemTime(const CalendarTime& time) {
  using namespace std::chrono;
  const year_month_day date{year{time.Year}, month{time.Month}, day{time.Day}};
  return time.Year >= 1601 && date.ok() && time.Hour < 24 && time.Minute < 60 && time.Second < 60 &&
         time.Milliseconds < 1000;
}

}  // namespace interfaces
