// One sample for chrony's SOCK refclock ("refclock SOCK <path>"): the
// layout of chrony's documented struct sock_sample, in this machine's own
// byte order and alignment, as chrony reads it.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <optional>
#include <string>

#include "beacon/receiver/FixDetails.h"

namespace posicast {

struct ChronySockSample {
  timeval Tv;     // when the epoch's first bytes were read, system time
  double Offset;  // the receiver's UTC minus Tv, seconds
  int Pulse;      // 0: a time sample, not a pulse
  int Leap;       // 0: no leap second announced
  int Pad;
  int Magic;
};

inline constexpr int kChronySockMagic = 0x534f434b;

// The datagram for an epoch read at `received`; empty for an epoch without
// a fix or without a date and time.
std::string ChronySampleDatagram(const FixDetails& epoch,
                                 std::chrono::system_clock::time_point received);

}  // namespace posicast
