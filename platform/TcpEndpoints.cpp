#include "platform/TcpEndpoints.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/ScopeExit.h"
#include "common/Utilities.h"
#include "interfaces/ClientSocket.h"
#include "platform/TcpPort.h"

namespace platform {

namespace {

constexpr int kDeadPeerSeconds = 60;
// The port registered for gpsd, which a gpsd package (or its socket unit)
// holds from boot.
constexpr std::uint16_t kGpsdPort = 2947;

// Binds and listens; the error and its step when that fails.
int TryListen(const sockaddr* address, socklen_t length, bool dualStack, bool freeBind, int backlog,
              const char*& step, int& error) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    step = "Socket";
    error = errno;
    return -1;
  }
  // Linux's SO_REUSEADDR still refuses a port that another socket listens
  // on; it only lets a restarted beacon bind past the TIME_WAIT connections
  // of its previous run, which the Windows stack never blocks on.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address->sa_family == AF_INET6) {
    const int v6Only = dualStack ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
  }
  if (freeBind) {
    if (address->sa_family == AF_INET6)
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    else
      ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
  }
  if (::bind(fd, address, length) != 0) {
    step = "Bind";
  } else if (::listen(fd, backlog) != 0) {
    step = "Listen";
  } else {
    return fd;
  }
  error = errno;
  ::close(fd);
  return -1;
}

// Why listening failed, with the likely holder of a port that is taken.
// What a program listening on the port on this machine says first, within
// a moment: a beacon and gpsd greet every client.
std::string FirstWordsOnLoopback(std::uint16_t port) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(port);
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const common::ScopeExit closed([fd] { ::close(fd); });
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 &&
      errno != EINPROGRESS)
    return {};
  pollfd waiting{fd, POLLOUT, 0};
  int connectError = 0;
  socklen_t length = sizeof connectError;
  if (::poll(&waiting, 1, 300) != 1 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connectError, &length) != 0 || connectError != 0)
    return {};
  std::string said;
  waiting = {fd, POLLIN, 0};
  char buffer[256];
  while (said.find('\n') == std::string::npos && said.size() < 256 &&
         ::poll(&waiting, 1, 500) == 1) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return said;
}

// Why listening failed, with who holds a port that is taken.
[[noreturn]] void RaiseListenError(const char* step, const std::string& portText,
                                   std::uint16_t port, int error) {
  std::string why = SystemError(error);
  if (error == EADDRINUSE) {
    const std::string said = FirstWordsOnLoopback(port);
    if (said.starts_with("101 Posicast") || said.starts_with("$PZVEX,101,Posicast"))
      why +=
          "; another Posicast beacon holds it (the service, or a beacon started from the "
          "menu): stop that one, or give this one another port";
    else if (said.starts_with("{\"class\":\"VERSION\""))
      why += "; gpsd holds it: stop gpsd and its socket unit, or give this beacon another port";
    else if (port == kGpsdPort)
      why += "; is gpsd or its socket unit running?";
  }
  RaiseStep(step, portText, why);
}

std::uint16_t ListenPort(const std::string& port) {
  const TcpPortName name = LookUpTcpPort(port);
  if (!name.Port)
    RaiseStep("Bind", port, name.IsNumber ? "not a port number" : "unknown port or service name");
  return *name.Port;
}

// Adds listening sockets for each address that `address` (a literal or a
// host name) stands for and this system has.
void ListenOn(const std::string& address, const std::string& portText, std::uint16_t port,
              std::vector<int>& fds, std::vector<std::string>& bound, const char*& step,
              int& error) {
  // An IPv4 address written the IPv6 way is that IPv4 address; an IPv6-only
  // socket would refuse it ("Invalid argument").
  std::string host = address;
  in6_addr six{};
  if (::inet_pton(AF_INET6, address.c_str(), &six) == 1 && IN6_IS_ADDR_V4MAPPED(&six)) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
    host = text;
  }
  in_addr four{};
  const bool literal = (::inet_pton(AF_INET6, host.c_str(), &six) == 1 ||
                        ::inet_pton(AF_INET, host.c_str(), &four) == 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    for (const int open : fds) ::close(open);
    RaiseStep("Bind", portText,
              "cannot resolve address \"" + address + "\": " + ::gai_strerror(rc));
  }
  const common::ScopeExit freed([found] { ::freeaddrinfo(found); });

  // A name stands for every address it has ("localhost": 127.0.0.1 and,
  // where the system names it so, ::1).
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const std::string key(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen);
    if (std::find(bound.begin(), bound.end(), key) != bound.end()) continue;
    sockaddr_storage where{};
    std::memcpy(&where, a->ai_addr, a->ai_addrlen);
    // Port 0: the others take the port the system chose for the first.
    if (port == 0 && !fds.empty()) {
      const std::uint16_t chosen = htons(BoundPort(fds.front()));
      if (where.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(where).sin6_port = chosen;
      else
        reinterpret_cast<sockaddr_in&>(where).sin_port = chosen;
    }
    // "::" names every address as it does elsewhere: IPv4 too. An address
    // written out is taken before the system has it (DHCP at boot); a
    // name's addresses are those it has now.
    const int fd = TryListen(reinterpret_cast<const sockaddr*>(&where), a->ai_addrlen,
                             address == "::", literal, SOMAXCONN, step, error);
    if (fd >= 0) {
      fds.push_back(fd);
      bound.push_back(key);
    } else if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL) {
      // Only an address the system does not have (::1 without IPv6) is left out.
      for (const int open : fds) ::close(open);
      RaiseListenError(step, portText, port, error);
    }
  }
}

}  // namespace

std::string SystemError(int code) {
  return std::string(std::strerror(code)) + " (error " + std::to_string(code) + ")";
}

void RaiseStep(const char* step, const std::string& port, const std::string& why) {
  throw interfaces::SocketError(std::string(step) + " failed on port \"" + port + "\": " + why);
}

std::vector<int> OpenListeningSockets(const std::string& address, const std::string& portText) {
  const std::uint16_t port = ListenPort(portText);
  const int backlog = SOMAXCONN;
  const char* step = "Bind";
  int error = 0;
  if (address.empty()) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(port);
    int fd = TryListen(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true, false, backlog,
                       step, error);
    if (fd >= 0) return {fd};
    // A system without IPv6 still has every IPv4 address.
    if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL)
      RaiseListenError(step, portText, port, error);
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(port);
    fd = TryListen(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false, false, backlog,
                   step, error);
    if (fd < 0) RaiseListenError(step, portText, port, error);
    return {fd};
  }

  // A list ("127.0.0.1,::1") is each of its addresses, all on one port.
  std::vector<int> fds;
  std::vector<std::string> bound;
  const std::vector<std::string> addresses = common::CommaSeparated(address);
  for (const std::string& one : addresses) ListenOn(one, portText, port, fds, bound, step, error);
  if (addresses.empty()) RaiseStep("Bind", portText, "no address in \"" + address + "\"");
  if (fds.empty()) RaiseListenError(step, portText, port, error);
  return fds;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return 0;
}

TcpPeer PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return {"error", "error"};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, std::to_string(ntohs(v4.sin_port))};
  }
  if (peer.ss_family != AF_INET6) return {"error", "error"};
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    return {text, std::to_string(ntohs(v6.sin6_port))};
  }
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  std::string address = text;
  // A link-local peer is ambiguous without its interface.
  if (v6.sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    const bool named = ::if_indextoname(v6.sin6_scope_id, name) != nullptr;
    address += "%" + (named ? std::string(name) : std::to_string(v6.sin6_scope_id));
  }
  return {address, std::to_string(ntohs(v6.sin6_port))};
}

int DeadPeerSeconds() {
  const char* text = std::getenv("POSICAST_DEAD_PEER_SECONDS");
  const int seconds = text == nullptr ? 0 : std::atoi(text);
  return seconds >= 1 && seconds <= kDeadPeerSeconds ? seconds : kDeadPeerSeconds;
}

void DetectDeadPeer(int fd) {
  if (fd < 0) return;
  const int total = DeadPeerSeconds();
  // Idle for a third, then four probes spread over the rest.
  const int idle = total / 3 > 0 ? total / 3 : 1;
  const int interval = (total - idle) / 4 > 0 ? (total - idle) / 4 : 1;
  const int probes = 4;
  const unsigned userTimeoutMs = static_cast<unsigned>(total) * 1000u;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void DrainReceived(int fd) {
  if (fd < 0) return;
  char drained[4096];
  for (int i = 0; i < 256; ++i)
    if (::recv(fd, drained, sizeof drained, MSG_DONTWAIT) <= 0) break;
}

}  // namespace platform
