// What the client sockets of both event loops (QtSockets.h, AsioSockets.h)
// do alike: the peer as it was when accepted, and "error" for it once the
// socket has closed itself; the one report of the close; the calls that a
// closed or closing socket ignores. Each loop adds the transfer itself.
#pragma once

#include <string>
#include <string_view>

#include "interfaces/ClientSocket.h"
#include "platform/TcpEndpoints.h"

namespace platform {

class ClientSocketBase : public interfaces::ClientSocket {
 public:
  void Send(std::string_view data) final;
  std::string PeerAddr() const final;
  std::string PeerPort() const final;
  void Abort() final;
  void Close(int graceMs) final;
  bool PeerGone() const final;

 protected:
  // fd: the connected socket, whose peer is taken now and watched for
  // vanishing without a word.
  explicit ClientSocketBase(int fd);

  // Raises OnSessionClosed, once. Inside a Send the socket has closed
  // itself, and its peer is "error" from then on.
  void RaiseClosed();
  // Hands what the peer sent to OnDataReceived, while open.
  void RaiseReceived(std::string_view data);
  bool Closed() const { return Closed_; }
  bool Closing() const { return Closing_; }

 private:
  // Send on a socket neither closed nor closing.
  virtual void Transmit(std::string_view data) = 0;
  // Close on a socket neither closed nor closing.
  virtual void StartClose(int graceMs) = 0;
  // The abortive close. handOverQueued: the connection was still up, so
  // what is queued goes to the system before the reset.
  virtual void Reset(bool handOverQueued) = 0;

  int Fd_;
  TcpPeer Peer_;
  bool Closed_ = false;
  bool Closing_ = false;
  bool InSend_ = false;
  // Closed by a failed send or by Abort: the peer is no longer known.
  bool SelfClosed_ = false;
};

}  // namespace platform
