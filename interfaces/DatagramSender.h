// Datagrams to a local socket by its path (chrony's SOCK refclock).
//
// REQUIRES: Send never blocks; a socket nobody listens on is a failure
// that is returned, not thrown, and the next Send tries again.
#pragma once

#include <string>
#include <string_view>

namespace interfaces {

class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Empty when the datagram went out; the system's error text otherwise.
  virtual std::string Send(const std::string& path, std::string_view datagram) = 0;
};

}  // namespace interfaces
