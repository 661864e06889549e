// The two kinds of time the programs use, kept apart and injectable: the
// local wall clock for what people read, a wrapping millisecond tick for
// intervals.
#pragma once

#include <cstdint>

#include "DateTime.h"

class IClock {
 public:
  virtual ~IClock() = default;
  // Local wall-clock date-time.
  virtual TDateTime Now() const = 0;
  // Monotonic milliseconds since an arbitrary start, wrapping at 2^32.
  virtual std::uint32_t TickCount() const = 0;
};

class TSystemClock final : public IClock {
 public:
  TDateTime Now() const override;
  std::uint32_t TickCount() const override;
};

// The process-wide system clock.
const IClock& SystemClock();
