// The real clock behind Clock: the local time zone's wall clock and the
// steady clock.
#pragma once

#include <cstdint>

#include "interfaces/Clock.h"

namespace common {

class RealClock final : public interfaces::Clock {
 public:
  interfaces::DateTime Now() const override;
  std::uint32_t TickCount() const override;
  interfaces::SteadyTime Steady() const override;
};

// The process-wide system clock.
const interfaces::Clock& SystemClock();

}  // namespace common
