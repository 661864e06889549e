/*
 * Converts between the realtime clock's seconds since 1970 and calendar fields in UTC. Both
 * directions shift the year by 1900 and the month by 1, as tm counts them from there: 2024 March
 * is 124 and 2.
 */
#include "platform/PosixSystemTime.h"

#include <ctime>

namespace platform {

interfaces::CalendarTime PosixSystemTime::GetSystemTime() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  interfaces::CalendarTime time;
  time.Year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  time.Month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  time.DayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  time.Day = static_cast<std::uint16_t>(parts.tm_mday);
  time.Hour = static_cast<std::uint16_t>(parts.tm_hour);
  time.Minute = static_cast<std::uint16_t>(parts.tm_min);
  time.Second = static_cast<std::uint16_t>(parts.tm_sec);
  // Rounds down: 987654321 ns gives 987 ms.
  time.Milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
  return time;
}

// False means that the time was invalid, could not be converted or was refused by the system.
// DayOfWeek is not passed on, as timegm works from the date alone.
bool PosixSystemTime::SetSystemTime(const interfaces::CalendarTime& time) {
  // timegm would quietly roll an hour of 24 into the next day.
  if (!interfaces::IsValidSystemTime(time)) return false;
  tm parts{};
  parts.tm_year = time.Year - 1900;
  parts.tm_mon = time.Month - 1;
  parts.tm_mday = time.Day;
  parts.tm_hour = time.Hour;
  parts.tm_min = time.Minute;
  parts.tm_sec = time.Second;
  const time_t seconds = timegm(&parts);
  if (seconds == static_cast<time_t>(-1)) return false;
  const timespec value{seconds, static_cast<long>(time.Milliseconds) * 1000000L};
  return clock_settime(CLOCK_REALTIME, &value) == 0;
}

}  // namespace platform
