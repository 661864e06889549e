// The two kinds of time the programs use, kept apart so that both can be
// injected: the local wall clock for what people read, a wrapping
// millisecond tick for intervals.
#pragma once

#include <cstdint>

namespace interfaces {

// Days since 1899-12-30, the fraction being the time of day.
using DateTime = double;

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock date-time.
  virtual DateTime Now() const = 0;
  // Monotonic milliseconds since an arbitrary start, wrapping at 2^32:
  // differences taken in unsigned arithmetic stay right across the wrap.
  virtual std::uint32_t TickCount() const = 0;
};

}  // namespace interfaces
