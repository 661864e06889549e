/*
 * Turns an epoch's UTC and the system time of its first bytes into the raw bytes of one chrony
 * sample.
 */
#include "beacon/outputs/ChronySample.h"

#include <cstring>

namespace posicast {

using namespace std::chrono;

std::string ChronySampleDatagram(const FixDetails& epoch, system_clock::time_point received) {
  const auto utc = EpochUtc(epoch);
  if (!epoch.HasFix() || !utc) return {};
  const auto sinceEpoch = duration_cast<microseconds>(received.time_since_epoch());
  ChronySockSample sample{};
  sample.Tv.tv_sec = sinceEpoch.count() / 1000000;
  sample.Tv.tv_usec = sinceEpoch.count() % 1000000;
  // Negative when the fix arrives late: UTC 12:00:00.000 read at 12:00:00.120 gives -0.12.
  sample.Offset = duration<double>(*utc - received).count();
  sample.Magic = kChronySockMagic;
  std::string datagram(sizeof sample, '\0');
  std::memcpy(datagram.data(), &sample, sizeof sample);
  return datagram;
}

}  // namespace posicast
