// ClientConnection on a QTcpSocket. A wrong port is an error the caller
// of Connect sees at once; a host name is looked up without blocking, and
// one that names nothing is reported when the lookup ends.
#pragma once

#include <QTcpSocket>

#include <cstdint>
#include <string>

#include "interfaces/ClientConnection.h"

namespace platform {

class QtClientConnection final : public interfaces::ClientConnection {
 public:
  QtClientConnection();
  ~QtClientConnection() override;
  QtClientConnection(const QtClientConnection&) = delete;
  QtClientConnection& operator=(const QtClientConnection&) = delete;

  interfaces::SocketState State() const override { return State_; }
  void SetAddr(const std::string& addr) override { Addr_ = addr; }
  void SetPort(const std::string& port) override { Port_ = port; }
  void Connect() override;
  int Receive(char* buffer, int size) override;

 private:
  void ChangeState(interfaces::SocketState newState);
  void SocketStateChanged(QAbstractSocket::SocketState qtState);
  void NotifyData();
  void DrainBeforeClose();
  void SocketFailed(QAbstractSocket::SocketError error);

  QTcpSocket Socket_;
  interfaces::SocketState State_ = interfaces::SocketState::Closed;
  std::string Addr_;
  std::string Port_;
  bool NotifyQueued_ = false;
};

// The TCP port of a decimal number or a service name ("gpsd" -> 2947);
// throws when it names none.
std::uint16_t ResolveTcpPort(const std::string& port);

}  // namespace platform
