#include "common/SystemClock.h"

#include <chrono>
#include <ctime>

#include "common/DateTime.h"

namespace common {

interfaces::DateTime RealClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now.time_since_epoch() - std::chrono::seconds(seconds))
                      .count();
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<int>(ms)});
}

std::uint32_t RealClock::TickCount() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

interfaces::SteadyTime RealClock::Steady() const {
  return std::chrono::steady_clock::now();
}

const interfaces::Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace common
