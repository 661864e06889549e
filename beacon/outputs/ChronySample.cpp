#include "beacon/outputs/ChronySample.h"

#include <cstring>
#include <ctime>

#include "common/Utilities.h"

namespace posicast {

using namespace std::chrono;

std::optional<system_clock::time_point> EpochUtc(const FixDetails& epoch) {
  // "YYYY-MM-DD" and "hh:mm:ss.sss", as the decoder checked them.
  if (epoch.Date.size() != 10 || epoch.Time.size() != 12) return std::nullopt;
  std::tm parts{};
  parts.tm_year = common::StrToIntDef(epoch.Date.substr(0, 4), 1970) - 1900;
  parts.tm_mon = common::StrToIntDef(epoch.Date.substr(5, 2), 1) - 1;
  parts.tm_mday = common::StrToIntDef(epoch.Date.substr(8, 2), 1);
  parts.tm_hour = common::StrToIntDef(epoch.Time.substr(0, 2), 0);
  parts.tm_min = common::StrToIntDef(epoch.Time.substr(3, 2), 0);
  parts.tm_sec = common::StrToIntDef(epoch.Time.substr(6, 2), 0);
  const int milliseconds = common::StrToIntDef(epoch.Time.substr(9, 3), 0);
  const std::time_t seconds = timegm(&parts);
  return system_clock::from_time_t(seconds) + std::chrono::milliseconds(milliseconds);
}

std::string ChronySampleDatagram(const FixDetails& epoch, system_clock::time_point received) {
  const auto utc = EpochUtc(epoch);
  if (!epoch.HasFix() || !utc) return {};
  const auto sinceEpoch = duration_cast<microseconds>(received.time_since_epoch());
  ChronySockSample sample{};
  sample.Tv.tv_sec = sinceEpoch.count() / 1000000;
  sample.Tv.tv_usec = sinceEpoch.count() % 1000000;
  sample.Offset = duration<double>(*utc - received).count();
  sample.Magic = kChronySockMagic;
  std::string datagram(sizeof sample, '\0');
  std::memcpy(datagram.data(), &sample, sizeof sample);
  return datagram;
}

}  // namespace posicast
