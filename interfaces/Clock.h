// The kinds of time the programs use, kept apart so that each can be
// injected: the local wall clock for what people read, the system's UTC
// for what other programs compare with theirs (chrony), and a steady time
// for intervals and ages that must not move when someone sets the clock.
#pragma once

#include <chrono>

namespace interfaces {

// The local time zone's wall-clock time.
using LocalTime = std::chrono::local_time<std::chrono::milliseconds>;
using UtcTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  virtual UtcTime Utc() const = 0;
  // Monotonic; steps of the wall clock do not move it.
  virtual SteadyTime Steady() const = 0;
};

}  // namespace interfaces
