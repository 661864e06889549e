#include "common/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace common {

namespace {

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = -25569;
constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace

interfaces::DateTime EncodeDateTime(const DateTimeParts& p) {
  using namespace std::chrono;
  const year_month_day date{year{p.Year}, month{static_cast<unsigned>(p.Month)},
                            day{static_cast<unsigned>(p.Day)}};
  const std::int64_t days = sys_days{date}.time_since_epoch().count() - kEpochOffsetDays;
  const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
  return static_cast<double>(days) + ms / static_cast<double>(kMsPerDay);
}

DateTimeParts DecodeDateTime(interfaces::DateTime value) {
  const auto totalMs =
      static_cast<std::int64_t>(std::llround(value * static_cast<double>(kMsPerDay)));
  std::int64_t dayCount = totalMs / kMsPerDay;
  std::int64_t msOfDay = totalMs % kMsPerDay;
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --dayCount;
  }
  using namespace std::chrono;
  const year_month_day date{sys_days{days{dayCount + kEpochOffsetDays}}};
  DateTimeParts p;
  p.Year = static_cast<int>(date.year());
  p.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  p.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  p.Hour = static_cast<int>(msOfDay / 3'600'000);
  p.Minute = static_cast<int>(msOfDay / 60'000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.Millisecond = static_cast<int>(msOfDay % 1000);
  return p;
}

}  // namespace common
