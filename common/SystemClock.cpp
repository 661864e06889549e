/*
 * Reads the system's wall and steady clocks, and shares one stateless instance across the process.
 */
#include "common/SystemClock.h"

#include <ctime>

namespace common {

interfaces::LocalTime RealClock::Now() const {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Shifts UTC by the zone's offset at that instant, daylight saving included: 12:00 UTC with
  // tm_gmtoff 7200 becomes 14:00.
  return interfaces::LocalTime(now.time_since_epoch() + std::chrono::seconds(local.tm_gmtoff));
}

interfaces::UtcTime RealClock::Utc() const {
  return std::chrono::system_clock::now();
}

interfaces::SteadyTime RealClock::Steady() const {
  return std::chrono::steady_clock::now();
}

const interfaces::Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace common
