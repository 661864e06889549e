// One accepted client of the beacon's listening socket.
//
// REQUIRES: notifications arrive on the main thread; the socket never
// blocks. A lost connection is an event (OnSessionClosed), not an error.
// Lines that must arrive (refusal, goodbye) end with Close(), never with a
// reset: a client still completing its connect, or one on Windows, would
// lose them.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace interfaces {

// A socket failure that is not a lost connection: listening, or a send
// that failed for another reason. The text names the failing step.
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ClientSocket {
 public:
  // Destroying an open socket closes it abortively, as Abort() does; after
  // Close() it releases it without a reset.
  virtual ~ClientSocket() = default;
  // Queues data behind anything queued before and returns at once. A lost
  // connection closes the socket and raises OnSessionClosed before the call
  // returns; any other failure throws SocketError.
  virtual void Send(std::string_view data) = 0;
  // Bytes queued but not yet taken by the operating system.
  virtual std::size_t BytesQueued() const = 0;
  // The peer has closed or reset the connection, and the loop has not said
  // so yet (it raises OnSessionClosed when it gets there). A full server
  // asks before it refuses anyone.
  virtual bool PeerGone() const { return false; }
  // Dotted address and decimal port of the peer; "error" once the socket
  // has closed itself (a failed send, an abortive close).
  virtual std::string PeerAddr() const = 0;
  virtual std::string PeerPort() const = 0;
  // Hands queued bytes to the operating system, then closes abortively
  // (zero linger): the peer sees a reset. Never raises OnSessionClosed. For
  // a client cut off at the send-queue bound.
  virtual void Abort() = 0;
  // Graceful close: the bytes queued so far go out, then FIN. Until the
  // peer closes, whatever it sends is read and discarded; nothing more is
  // sent. OnSessionClosed is raised once, later, when the peer has closed
  // or reset the connection or graceMs have passed, whichever comes first;
  // the owner then destroys the socket. Destroying it earlier (at shutdown)
  // releases it at once, without a reset: the system still delivers what
  // it holds. Does nothing on a socket that has already closed.
  virtual void Close(int graceMs) = 0;

  // Raised once when the peer closes or resets the connection, or a send
  // meets a connection error; the socket must outlive this call.
  std::function<void(ClientSocket& sender, int error)> OnSessionClosed;
  // What the peer sent, as it arrives, while the socket is neither closed
  // nor closing. Unset, it is read and dropped.
  std::function<void(ClientSocket& sender, std::string_view data)> OnDataReceived;
};

}  // namespace interfaces
