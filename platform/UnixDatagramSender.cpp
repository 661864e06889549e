/*
 * Keeps one unconnected socket for all destinations and returns an empty string on success, an
 * error text otherwise.
 */
#include "platform/UnixDatagramSender.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

UnixDatagramSender::~UnixDatagramSender() {
  if (Fd_ >= 0) ::close(Fd_);
}

std::string UnixDatagramSender::Send(const std::string& path, std::string_view datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At least one byte of the zeroed sun_path stays free, so the copied path ends in a null.
  if (path.empty() || path.size() >= sizeof address.sun_path) return "path too long or empty";
  std::memcpy(address.sun_path, path.data(), path.size());
  if (Fd_ < 0) {
    Fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd_ < 0) return std::strerror(errno);
  }
  // sendto's address is a sockaddr by the system's own definition.
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  // On this non-blocking socket a full receiver queue is an error, not a wait.
  if (::sendto(Fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, target, sizeof address) < 0)
    return std::strerror(errno);
  return {};
}

}  // namespace platform
