// The display's non-blocking TCP client socket.
//
// REQUIRES: OnChangeState and OnDataAvailable are raised on the main
// thread; the socket never blocks.
#pragma once

#include <functional>
#include <string>

namespace interfaces {

// Socket states, in the order the client socket reports them.
enum class SocketState { Opened, Connecting, Connected, Closed };

class ClientConnection {
 public:
  virtual ~ClientConnection() = default;

  // Closed whenever no connection exists and none is being made.
  virtual SocketState State() const = 0;
  // Both accepted while the state is Closed.
  virtual void SetAddr(const std::string& addr) = 0;
  virtual void SetPort(const std::string& port) = 0;
  // Starts connecting and returns; progress comes through OnChangeState.
  // Throws when the host or port cannot be resolved; a refused attempt
  // ends, later, in Closed.
  virtual void Connect() = 0;
  // Copies at most size received bytes; 0 when the peer has closed,
  // negative on an error.
  virtual int Receive(char* buffer, int size) = 0;

  std::function<void(SocketState oldState, SocketState newState)> OnChangeState;
  // Fires while received bytes remain unread; bytes that came before the
  // peer closed are offered before the change to Closed.
  std::function<void()> OnDataAvailable;
};

}  // namespace interfaces
