// A system clock for the display's tests: it reads a fixed UTC moment near
// midnight, so a test sees that only the time of day changes, and records
// what would be set.
#pragma once

#include <optional>

#include "interfaces/SystemTime.h"

inline constexpr interfaces::CalendarTime kNow{2024, 2, 4, 29, 23, 59, 58, 765};

class RecordingSystemTime final : public interfaces::SystemTime {
 public:
  interfaces::CalendarTime GetSystemTime() const override { return kNow; }
  bool SetSystemTime(const interfaces::CalendarTime& time) override {
    Set = time;
    return true;
  }
  std::optional<interfaces::CalendarTime> Set;
};
