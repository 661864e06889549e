// IClientConnection on a QTcpSocket. A wrong port is an error the caller
// of Connect sees at once; a host name is looked up without blocking, and
// one that names nothing is reported when the lookup ends.
#pragma once

#include <QTcpSocket>

#include <cstdint>
#include <string>

#include "ClientConnection.h"

namespace shared {

class QtClientConnection final : public IClientConnection {
 public:
  QtClientConnection();
  ~QtClientConnection() override;
  QtClientConnection(const QtClientConnection&) = delete;
  QtClientConnection& operator=(const QtClientConnection&) = delete;

  TSocketState State() const override { return State_; }
  void SetAddr(const std::string& addr) override { Addr_ = addr; }
  void SetPort(const std::string& port) override { Port_ = port; }
  void Connect() override;
  int Receive(char* buffer, int size) override;

 private:
  void ChangeState(TSocketState newState);
  void SocketStateChanged(QAbstractSocket::SocketState qtState);
  void NotifyData();
  void DrainBeforeClose();
  void SocketFailed(QAbstractSocket::SocketError error);

  QTcpSocket Socket_;
  TSocketState State_ = TSocketState::wsClosed;
  std::string Addr_;
  std::string Port_;
  bool NotifyQueued_ = false;
};

// The TCP port of a decimal number or a service name ("gpsd" -> 2947);
// throws when it names none.
std::uint16_t ResolveTcpPort(const std::string& port);

}  // namespace shared
