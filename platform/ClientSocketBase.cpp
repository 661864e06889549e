#include "platform/ClientSocketBase.h"

#include "common/ErrorReport.h"
#include "common/ScopeExit.h"

namespace platform {

ClientSocketBase::ClientSocketBase(int fd) : Peer_(PeerOf(fd)) {
  DetectDeadPeer(fd);
}

void ClientSocketBase::Send(std::string_view data) {
  if (Closed_ || Closing_) return;
  InSend_ = true;
  const common::ScopeExit sent([this] { InSend_ = false; });
  Transmit(data);
}

std::string ClientSocketBase::PeerAddr() const {
  return SelfClosed_ ? "error" : Peer_.Address;
}

std::string ClientSocketBase::PeerPort() const {
  return SelfClosed_ ? "error" : Peer_.Port;
}

void ClientSocketBase::Abort() {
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
  Closed_ = true;
  if (InSend_) SelfClosed_ = true;
  if (OnSessionClosed) common::RunGuarded([this] { OnSessionClosed(*this, 0); });
}

void ClientSocketBase::RaiseReceived(std::string_view data) {
  if (Closed_ || Closing_ || !OnDataReceived || data.empty()) return;
  common::RunGuarded([this, data] { OnDataReceived(*this, data); });
}

}  // namespace platform
