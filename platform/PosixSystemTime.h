// The system clock in UTC on POSIX: read with clock_gettime, set with
// clock_settime (which needs the right to set the clock).
#pragma once

#include "SystemTime.h"

namespace shared {

class PosixSystemTime final : public ISystemTime {
 public:
  TSystemTime GetSystemTime() const override;
  bool SetSystemTime(const TSystemTime& time) override;
};

}  // namespace shared
