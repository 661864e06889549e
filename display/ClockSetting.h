// Setting the computer's clock from a displayed UTC time of day.
#pragma once

#include <cstdint>
#include <string_view>

// A UTC date and time in 16-bit fields.
struct TSystemTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t DayOfWeek = 0;  // 0 = Sunday
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Milliseconds = 0;

  bool operator==(const TSystemTime&) const = default;
};

// The system clock in UTC.
class ISystemTime {
 public:
  virtual ~ISystemTime() = default;
  virtual TSystemTime GetSystemTime() const = 0;
  // False when the value is no real date and time or the clock may not be
  // set; the clock then stays as it was.
  virtual bool SetSystemTime(const TSystemTime& time) = 0;
};

// A real calendar date and a time of day within 00:00:00.000..23:59:59.999;
// nothing is rolled over into the next minute, hour or day.
bool IsValidSystemTime(const TSystemTime& time);

// Sets the time of day from "hhnnss" (a whole number) and keeps the date.
// False when the text is no such time or the clock refused it; failures
// are meant to be silent.
bool SetClockFromUtcText(std::string_view utcText, ISystemTime& systemTime);
