// The beacon's listening TCP socket.
//
// REQUIRES: OnSessionAvailable is raised on the main thread, once per
// pending connection, for every connection pending when the socket is
// found readable (accept until none waits), so that none is left in the
// queue; the listen queue takes a burst (SOMAXCONN), not a handful. A socket
// handed to DisposeLater stays valid until the current notification has
// returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "interfaces/ClientSocket.h"

namespace interfaces {

class ListeningSocket {
 public:
  virtual ~ListeningSocket() = default;
  // Throws SocketError naming the step ("Bind", "Listen") and the system
  // error. An empty address is every IPv4 and IPv6 address; otherwise a
  // literal of either family or a host name.
  virtual void Listen(const std::string& address, const std::string& port) = 0;
  // The port listened on (the one the system chose for "0"); 0 when not listening.
  virtual std::uint16_t LocalPort() const = 0;
  // The next pending connection, or nullptr when accepting it failed.
  virtual std::unique_ptr<ClientSocket> Accept() = 0;
  // Destroys the socket once the current notification has returned.
  virtual void DisposeLater(std::unique_ptr<ClientSocket> socket) = 0;

  std::function<void(ListeningSocket& sender, int error)> OnSessionAvailable;
};

}  // namespace interfaces
