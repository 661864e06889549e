// The two kinds of time the programs use, kept apart so that both can be
// injected: the local wall clock for what people read, a wrapping
// millisecond tick for intervals.
#pragma once

#include <cstdint>

namespace shared {

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

class IClock {
 public:
  virtual ~IClock() = default;
  // Local wall-clock date-time.
  virtual TDateTime Now() const = 0;
  // Monotonic milliseconds since an arbitrary start, wrapping at 2^32:
  // differences taken in unsigned arithmetic stay right across the wrap.
  virtual std::uint32_t TickCount() const = 0;
};

}  // namespace shared
