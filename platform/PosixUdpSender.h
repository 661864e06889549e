// UdpSender on POSIX sockets, one per address family, opened by Open.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/NameResolver.h"
#include "interfaces/UdpSender.h"

namespace platform {

class PosixUdpSender final : public interfaces::UdpSender {
 public:
  explicit PosixUdpSender(std::unique_ptr<interfaces::NameResolver> resolver);
  ~PosixUdpSender() override;
  PosixUdpSender(const PosixUdpSender&) = delete;
  PosixUdpSender& operator=(const PosixUdpSender&) = delete;

  void Open(const std::vector<std::pair<std::string, int>>& destinations, int ttl) override;
  std::string Send(std::string_view datagram) override;
  void Close() override;

 private:
  // Goes from waiting to resolved once per Open; Address and Length count only when Resolved is
  // set and Error is empty.
  struct Destination {
    std::string Name;  // host:port, for errors
    int Port = 0;
    // The lookup has ended, well or badly.
    bool Resolved = false;
    std::string Error;  // of the resolution
    // Large enough for an address of either family.
    sockaddr_storage Address{};
    socklen_t Length = 0;
  };

  static void SetAddress(Destination& destination, const std::string& address);

  std::unique_ptr<interfaces::NameResolver> Resolver_;
  std::vector<Destination> Destinations_;
  // Kept from Open, because the sockets are opened later, by Send.
  int Ttl_ = 1;
  // Both descriptors are -1 until a destination of their family is first sent to, and again after
  // Close.
  int V4_ = -1;
  int V6_ = -1;
};

}  // namespace platform
