#include "platform/QtSockets.h"

#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/ErrorReport.h"
#include "platform/TcpEndpoints.h"

namespace platform {

QtClientSocket::QtClientSocket(QTcpSocket* socket)
    : ClientSocketBase(static_cast<int>(socket->socketDescriptor())), Socket_(socket) {
  Socket_->setParent(this);
  // Read at once, so nothing piles up: to OnDataReceived, or forgotten.
  connect(Socket_, &QTcpSocket::readyRead, this, [this] {
    const QByteArray data = Socket_->readAll();
    RaiseReceived(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  });
  connect(Socket_, &QTcpSocket::disconnected, this, [this] { RaiseClosed(); });
}

QtClientSocket::~QtClientSocket() {
  if (Closing()) {
    Socket_->disconnect(this);
    Socket_->flush();
    if (!SendingShutDown_ && Socket_->socketDescriptor() >= 0)
      ::shutdown(static_cast<int>(Socket_->socketDescriptor()), SHUT_WR);
    DiscardReceived();
    // No zero linger was set: the system delivers what it holds, then FIN.
    Socket_->abort();
    return;
  }
  if (!Closed()) Abort();
}

void QtClientSocket::Transmit(std::string_view data) {
  if (Socket_->state() != QAbstractSocket::ConnectedState) {
    RaiseClosed();
    return;
  }
  if (Socket_->write(data.data(), static_cast<qint64>(data.size())) < 0)
    throw interfaces::SocketError("Send failed: " + Socket_->errorString().toStdString());
  // Hand it to the system now; a connection error here emits disconnected
  // before flush() returns, which releases the slot inside the send.
  Socket_->flush();
  if (Socket_->state() == QAbstractSocket::UnconnectedState) RaiseClosed();
}

std::size_t QtClientSocket::BytesQueued() const {
  return static_cast<std::size_t>(Socket_->bytesToWrite());
}

void QtClientSocket::Reset(bool handOverQueued) {
  Socket_->disconnect(this);
  if (!handOverQueued) {
    Socket_->abort();
    return;
  }
  // Queued lines (refusal, goodbye) must reach the system before the reset.
  Socket_->flush();
  const qintptr fd = Socket_->socketDescriptor();
  if (fd >= 0) {
    const int handle = static_cast<int>(fd);
    ::shutdown(handle, SHUT_WR);
    const linger zeroLinger{1, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &zeroLinger, sizeof zeroLinger);
  }
  Socket_->abort();
}

void QtClientSocket::StartClose(int graceMs) {
  Socket_->flush();
  connect(Socket_, &QTcpSocket::bytesWritten, this, [this] { ShutDownSendingWhenFlushed(); });
  ShutDownSendingWhenFlushed();
  // The peer's close (disconnected) or the end of the grace ends the drain.
  QTimer::singleShot(graceMs, this, [this] { RaiseClosed(); });
}

void QtClientSocket::ShutDownSendingWhenFlushed() {
  if (SendingShutDown_ || Socket_->bytesToWrite() > 0) return;
  const qintptr fd = Socket_->socketDescriptor();
  if (fd < 0) return;
  ::shutdown(static_cast<int>(fd), SHUT_WR);
  SendingShutDown_ = true;
}

void QtClientSocket::DiscardReceived() {
  Socket_->readAll();
  DrainReceived(static_cast<int>(Socket_->socketDescriptor()));
}

QtListeningSocket::QtListeningSocket() {
  QObject::connect(&Server_, &QTcpServer::newConnection, [this] {
    common::RunGuarded([this] {
      if (OnSessionAvailable) OnSessionAvailable(*this, 0);
    });
  });
}

QtListeningSocket::~QtListeningSocket() {
  Server_.close();
}

void QtListeningSocket::Listen(const std::string& address, const std::string& port) {
  Server_.close();
  const int fd = OpenListeningSocket(address, port);
  if (!Server_.setSocketDescriptor(fd)) {
    ::close(fd);
    RaiseStep("Listen", port, Server_.errorString().toStdString());
  }
}

std::uint16_t QtListeningSocket::LocalPort() const {
  return Server_.isListening() ? BoundPort(static_cast<int>(Server_.socketDescriptor())) : 0;
}

std::unique_ptr<interfaces::ClientSocket> QtListeningSocket::Accept() {
  QTcpSocket* socket = Server_.nextPendingConnection();
  if (socket == nullptr) return nullptr;
  return std::make_unique<QtClientSocket>(socket);
}

void QtListeningSocket::DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) {
  if (auto* object = dynamic_cast<QObject*>(socket.get())) {
    object->deleteLater();
    static_cast<void>(socket.release());  // Qt deletes it from now on
  }
}

}  // namespace platform
