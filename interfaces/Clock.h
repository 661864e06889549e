// The kinds of time the programs use, kept apart so that each can be
// injected: the local wall clock for what people read, a wrapping
// millisecond tick for intervals, and a steady time for ages that must not
// move when someone sets the clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace interfaces {

// Days since 1899-12-30, the fraction being the time of day.
using DateTime = double;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock date-time.
  virtual DateTime Now() const = 0;
  // Monotonic milliseconds since an arbitrary start, wrapping at 2^32:
  // differences taken in unsigned arithmetic stay right across the wrap.
  virtual std::uint32_t TickCount() const = 0;
  // Monotonic and never wrapping; steps of the wall clock do not move it.
  virtual SteadyTime Steady() const = 0;
};

}  // namespace interfaces
