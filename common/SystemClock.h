// The real clock behind Clock: the local time zone's wall clock, the
// system's UTC and the steady clock.
#pragma once

#include "interfaces/Clock.h"

namespace common {

class RealClock final : public interfaces::Clock {
 public:
  interfaces::LocalTime Now() const override;
  interfaces::UtcTime Utc() const override;
  interfaces::SteadyTime Steady() const override;
};

// The process-wide system clock.
const interfaces::Clock& SystemClock();

}  // namespace common
