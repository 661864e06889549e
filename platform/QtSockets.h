// The connection server's sockets on QTcpServer / QTcpSocket. The listening
// socket is bound by hand so that a port held by another listener is
// refused, a failure names its step and the listen queue takes a burst; the
// half-close of a graceful close and the zero linger of an abortive one are
// done on the descriptor, since Qt offers neither.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <vector>

#include "interfaces/ListeningSocket.h"
#include "platform/ClientSocketBase.h"

namespace platform {

class QtClientSocket final : public QObject, public ClientSocketBase {
 public:
  explicit QtClientSocket(QTcpSocket* socket);
  // Closes abortively, or after Close() plainly; never raises OnSessionClosed.
  ~QtClientSocket() override;

  std::size_t BytesQueued() const override;
  // Deleted later, once no read of it is under way.
  void DisposeLater();

 private:
  void Transmit(std::string_view data) override;
  void StartClose(int graceMs) override;
  void Reset(bool handOverQueued) override;
  // FIN once Qt has handed every queued byte to the system.
  void ShutDownSendingWhenFlushed();
  // What the peer sent and nobody read: closing over it would reset.
  void DiscardReceived();
  void PassOnBuffered();
  void DiscardBuffered();

  QTcpSocket* Socket_;
  bool SendingShutDown_ = false;
  int Reading_ = 0;
  bool DisposeAfterReading_ = false;
};

class QtListeningSocket final : public interfaces::ListeningSocket {
 public:
  QtListeningSocket();
  ~QtListeningSocket() override;

  void Listen(const std::string& address, const std::string& port) override;
  std::unique_ptr<interfaces::ClientSocket> Accept() override;
  void DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) override;

  bool IsListening() const;
  std::uint16_t LocalPort() const override;

 private:
  // One per address listened on ("localhost": 127.0.0.1 and ::1).
  std::vector<std::unique_ptr<QTcpServer>> Servers_;
  QTcpServer* Raising_ = nullptr;
};

}  // namespace platform
