/*
 * Sends each datagram to a list of destinations over at most one socket per address family. Open
 * fills the list, taking literal addresses at once and giving names to the resolver, whose answers
 * arrive later and complete their entries by index. Send skips entries still waiting and opens a
 * socket when a family is first needed. Close cancels the lookups and empties the list, and Open
 * begins with it.
 */
#include "platform/PosixUdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int OpenSocket(int family, int ttl) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  const int on = 1;
  if (family == AF_INET) {
    // Which address is a subnet's broadcast the socket cannot tell by the
    // address alone; allowed for all, the system sends them as asked.
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Linux takes the IPv4 option as a single byte or an int, the IPv6 one as an int only.
    const unsigned char hops = static_cast<unsigned char>(ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
  }
  return fd;
}

}  // namespace

PosixUdpSender::PosixUdpSender(std::unique_ptr<interfaces::NameResolver> resolver)
    : Resolver_(std::move(resolver)) {}

PosixUdpSender::~PosixUdpSender() {
  Close();
}

void PosixUdpSender::Close() {
  Resolver_->CancelAll();
  Destinations_.clear();
  if (V4_ >= 0) ::close(V4_);
  if (V6_ >= 0) ::close(V6_);
  V4_ = V6_ = -1;
}

// Tries the text as IPv4, then as IPv6. Resolved is set even when neither fits, so that Send
// reports the error instead of waiting on.
void PosixUdpSender::SetAddress(Destination& destination, const std::string& address) {
  destination.Resolved = true;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&destination.Address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&destination.Address);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(destination.Port));
    destination.Length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(destination.Port));
    destination.Length = sizeof(sockaddr_in6);
  } else {
    destination.Error = "not an address: " + address;
  }
}

void PosixUdpSender::Open(const std::vector<std::pair<std::string, int>>& destinations, int ttl) {
  // Drops lookups that hold indexes into the old list, and closes the sockets because the TTL is
  // set only when one is opened.
  Close();
  Ttl_ = ttl;
  Destinations_.resize(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto& [host, port] = destinations[i];
    Destination& destination = Destinations_[i];
    // A colon marks an IPv6 literal, bracketed to set it apart from the port: ::1 with port 80
    // becomes [::1]:80.
    const bool v6 = host.find(':') != std::string::npos;
    destination.Name = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    destination.Port = port;
    unsigned char probe[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), probe) == 1 ||
        inet_pton(AF_INET6, host.c_str(), probe) == 1) {
      SetAddress(destination, host);
      continue;
    }
    Resolver_->Resolve(
        host, [this, i](const std::vector<std::string>& addresses, const std::string& error) {
          // The list may have been emptied or shortened since the lookup began.
          if (i >= Destinations_.size()) return;
          if (addresses.empty()) {
            Destinations_[i].Resolved = true;
            Destinations_[i].Error = "host unknown (" + error + ")";
            return;
          }
          SetAddress(Destinations_[i], addresses.front());
        });
  }
}

// Goes on to the remaining destinations after a failure and returns the first one met; empty means
// that none failed, though some may still be unresolved.
std::string PosixUdpSender::Send(std::string_view datagram) {
  std::string failure;
  for (const Destination& destination : Destinations_) {
    if (!destination.Resolved) continue;
    if (!destination.Error.empty()) {
      if (failure.empty()) failure = destination.Name + ": " + destination.Error;
      continue;
    }
    const bool v4 = destination.Address.ss_family == AF_INET;
    // A reference, so that a socket opened here is kept in its member for later datagrams.
    int& fd = v4 ? V4_ : V6_;
    if (fd < 0) fd = OpenSocket(v4 ? AF_INET : AF_INET6, Ttl_);
    if (fd < 0 ||
        ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination.Address), destination.Length) < 0) {
      if (failure.empty()) failure = destination.Name + ": " + std::strerror(errno);
    }
  }
  return failure;
}

}  // namespace platform
