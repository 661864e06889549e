/*
 * Converts calendar fields to a local time point and back, and computes the wait that keeps a
 * periodic timer on its grid.
 */
#include "common/DateTime.h"

namespace common {

using namespace std::chrono;

interfaces::LocalTime LocalTimeOf(const DateTimeParts& p) {
  const year_month_day date{year{p.Year}, month{static_cast<unsigned>(p.Month)},
                            day{static_cast<unsigned>(p.Day)}};
  return local_days{date} + hours{p.Hour} + minutes{p.Minute} + seconds{p.Second} +
         milliseconds{p.Millisecond};
}

DateTimeParts PartsOf(interfaces::LocalTime time) {
  // floor rounds towards the past, so a time before 1970 still gets its own day and a non-negative
  // clock part.
  const local_days dayStart = floor<days>(time);
  const year_month_day date{dayStart};
  const hh_mm_ss<milliseconds> clock{time - dayStart};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count()),
          static_cast<int>(clock.subseconds().count())};
}

unsigned MsToNextGridPoint(interfaces::SteadyTime gridStart, interfaces::SteadyTime now,
                           unsigned periodMs) {
  const auto since = duration_cast<milliseconds>(now - gridStart).count();
  // Before gridStart the wait is a full period, as it is exactly on a point: with periodMs 1000,
  // 2300 ms gives 700 and 2000 gives 1000.
  const auto intoPeriod = since < 0 ? 0 : since % periodMs;
  return periodMs - static_cast<unsigned>(intoPeriod);
}

}  // namespace common
