// NTP's shared-memory reference clock, which chrony reads with "refclock
// SHM <unit>" (ntpd's type 28): one segment per unit, a sample written as
// it comes. A service user can reach it where chrony's SOCK socket, made by
// root, is closed to it.
//
// REQUIRES: Write never blocks; a failure is returned, not thrown, and the
// next Write tries again.
#pragma once

#include <chrono>
#include <string>

namespace interfaces {

class RefclockMemory {
 public:
  virtual ~RefclockMemory() = default;
  // clock: the receiver's UTC; received: the system time its bytes came.
  // Empty when written; the system's error text otherwise.
  virtual std::string Write(int unit, std::chrono::system_clock::time_point clock,
                            std::chrono::system_clock::time_point received) = 0;
};

}  // namespace interfaces
