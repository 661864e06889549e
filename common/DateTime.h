// Date-time values as the programs keep them: days since 1899-12-30, the
// fraction being the time of day. The type TDateTime lives with the clock
// interface (Clock.h).
#pragma once

#include "Clock.h"

namespace shared {

inline constexpr double kSecondsPerDay = 86400.0;

struct TDateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;

  bool operator==(const TDateTimeParts&) const = default;
};

TDateTime EncodeDateTime(const TDateTimeParts& parts);

// Rounds to the nearest millisecond first, so 14:05:09 never reads 14:05:08.999.
TDateTimeParts DecodeDateTime(TDateTime value);

}  // namespace shared
