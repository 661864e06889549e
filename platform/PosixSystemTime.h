// The system clock in UTC on POSIX: read with clock_gettime, set with
// clock_settime (which needs the right to set the clock).
#pragma once

#include "interfaces/SystemTime.h"

namespace platform {

class PosixSystemTime final : public interfaces::SystemTime {
 public:
  interfaces::CalendarTime GetSystemTime() const override;
  bool SetSystemTime(const interfaces::CalendarTime& time) override;
};

}  // namespace platform
