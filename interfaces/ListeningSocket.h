// The beacon's listening TCP socket.
//
// REQUIRES: OnSessionAvailable is raised on the main thread, once per
// pending connection, for every connection pending when the socket is
// found readable (accept until none waits), so that none is left in the
// queue; the listen queue takes a burst (SOMAXCONN), not a handful. A socket
// handed to DisposeLater stays valid until the current notification has
// returned.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ClientSocket.h"

namespace shared {

class IListeningSocket {
 public:
  virtual ~IListeningSocket() = default;
  // Throws ESocketError naming the step ("Bind", "Listen") and the system error.
  virtual void Listen(const std::string& address, const std::string& port) = 0;
  // The next pending connection, or nullptr when accepting it failed.
  virtual std::unique_ptr<IClientSocket> Accept() = 0;
  // Destroys the socket once the current notification has returned.
  virtual void DisposeLater(std::unique_ptr<IClientSocket> socket) = 0;

  std::string Address = "0.0.0.0";
  std::string Port = "2947";
  std::function<void(IListeningSocket& Sender, int Error)> OnSessionAvailable;
};

}  // namespace shared
