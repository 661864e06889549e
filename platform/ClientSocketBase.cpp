/*
 * Keeps the close state of a client socket and decides which calls reach the loop's own transfer.
 * Send and Close pass only while neither flag is set. Abort and RaiseClosed both set Closed_, but
 * only RaiseClosed calls the handler.
 */
#include "platform/ClientSocketBase.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/ErrorReport.h"
#include "common/ScopeExit.h"

namespace platform {

ClientSocketBase::ClientSocketBase(int fd) : Fd_(fd), Peer_(PeerOf(fd)) {
  DetectDeadPeer(fd);
}

void ClientSocketBase::Send(std::string_view data) {
  if (Closed_ || Closing_) return;
  InSend_ = true;
  // Also cleared on an exception; while it is set, a RaiseClosed out of Transmit counts as the
  // socket closing itself.
  const common::ScopeExit sent([this] { InSend_ = false; });
  Transmit(data);
}

bool ClientSocketBase::PeerGone() const {
  // Once closed or closing, the loop may have let the descriptor go.
  if (Closed_ || Closing_) return false;
  char byte = 0;
  const ssize_t n = recv(Fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n == 0) return true;
  return errno != EAGAIN && errno != EINTR;  // Linux: EWOULDBLOCK is EAGAIN
}

std::string ClientSocketBase::PeerAddr() const {
  return SelfClosed_ ? "error" : Peer_.Address;
}

std::string ClientSocketBase::PeerPort() const {
  return SelfClosed_ ? "error" : Peer_.Port;
}

void ClientSocketBase::Abort() {
  // Read before the flags change, or Reset would be told false each time.
  const bool wasClosed = Closed_;
  Closed_ = SelfClosed_ = true;
  Reset(!wasClosed);
}

void ClientSocketBase::Close(int graceMs) {
  if (Closed_ || Closing_) return;
  Closing_ = true;
  StartClose(graceMs);
}

void ClientSocketBase::RaiseClosed() {
  if (Closed_) return;
  // Set before the handler runs, so a close raised from inside it is not reported twice.
  Closed_ = true;
  if (InSend_) SelfClosed_ = true;
  if (OnSessionClosed) common::RunGuarded([this] { OnSessionClosed(*this, 0); });
}

void ClientSocketBase::RaiseReceived(std::string_view data) {
  if (Closed_ || Closing_ || !OnDataReceived || data.empty()) return;
  common::RunGuarded([this, data] { OnDataReceived(*this, data); });
}

}  // namespace platform
