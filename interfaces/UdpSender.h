// Datagrams to UDP destinations by host and port: unicast, broadcast or
// multicast.
//
// REQUIRES: nothing blocks: names are resolved while the loop runs on, and
// a destination not resolved yet is left out; a failed send is returned,
// not thrown, and the next Send tries again.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interfaces {

class UdpSender {
 public:
  virtual ~UdpSender() = default;
  // ttl: hops of multicast datagrams.
  virtual void Open(const std::vector<std::pair<std::string, int>>& destinations, int ttl) = 0;
  // Empty when every known destination took it; else the first failure,
  // "host:port: reason".
  virtual std::string Send(std::string_view datagram) = 0;
  virtual void Close() = 0;
};

}  // namespace interfaces
