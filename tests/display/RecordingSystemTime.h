// A system clock for the display's tests: it reads a fixed UTC moment near
// midnight, so a test sees that only the time of day changes, and records
// what would be set.
#pragma once

#include <optional>

#include "SystemTime.h"

inline constexpr shared::TSystemTime kNow{2024, 2, 4, 29, 23, 59, 58, 765};

class TRecordingSystemTime final : public shared::ISystemTime {
 public:
  shared::TSystemTime GetSystemTime() const override { return kNow; }
  bool SetSystemTime(const shared::TSystemTime& time) override {
    Set = time;
    return true;
  }
  std::optional<shared::TSystemTime> Set;
};
