// Date-time values as the programs keep them: days since 1899-12-30, the
// fraction being the time of day. The type DateTime lives with the clock
// interface (Clock.h).
#pragma once

#include "interfaces/Clock.h"

namespace common {

inline constexpr double kSecondsPerDay = 86400.0;

struct DateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;

  bool operator==(const DateTimeParts&) const = default;
};

interfaces::DateTime EncodeDateTime(const DateTimeParts& parts);

// Rounds to the nearest millisecond first, so 14:05:09 never reads 14:05:08.999.
DateTimeParts DecodeDateTime(interfaces::DateTime value);

}  // namespace common
