// The calendar and clock fields of a local time, as the log's stamps and
// the simulated status line print them; and the grid the timers keep.
#pragma once

#include "interfaces/Clock.h"

namespace common {

struct DateTimeParts {
  int Year = 1970;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;

  bool operator==(const DateTimeParts&) const = default;
};

interfaces::LocalTime LocalTimeOf(const DateTimeParts& parts);
DateTimeParts PartsOf(interfaces::LocalTime time);

// How long from now to the next point of a grid of periodMs that started
// at gridStart: 1 to periodMs ms.
unsigned MsToNextGridPoint(interfaces::SteadyTime gridStart, interfaces::SteadyTime now,
                           unsigned periodMs);

}  // namespace common
