// The real clock behind IClock: the local time zone's wall clock and the
// steady clock's milliseconds.
#pragma once

#include <cstdint>

#include "Clock.h"

namespace shared {

class TSystemClock final : public IClock {
 public:
  TDateTime Now() const override;
  std::uint32_t TickCount() const override;
};

// The process-wide system clock.
const IClock& SystemClock();

}  // namespace shared
