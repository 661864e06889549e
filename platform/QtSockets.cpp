#include "QtSockets.h"

#include <QHostAddress>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ErrorReport.h"
#include "ScopeExit.h"
#include "TcpEndpoints.h"

namespace shared {

namespace {

[[noreturn]] void RaiseStep(const char* step, const std::string& port, const std::string& why) {
  throw ESocketError(std::string(step) + " failed on port \"" + port + "\": " + why);
}

// An IPv4 client of the dual-stack socket is shown as IPv4, as it always was.
std::string AddressText(const QHostAddress& address) {
  bool isIpv4 = false;
  const quint32 ipv4 = address.toIPv4Address(&isIpv4);
  return (isIpv4 ? QHostAddress(ipv4) : address).toString().toStdString();
}

}  // namespace

QtClientSocket::QtClientSocket(QTcpSocket* socket)
    : Socket_(socket),
      PeerAddr_(AddressText(socket->peerAddress())),
      PeerPort_(std::to_string(socket->peerPort())) {
  Socket_->setParent(this);
  DetectDeadPeer(static_cast<int>(Socket_->socketDescriptor()));
  // Nobody listens to the clients: read and forget, so nothing piles up.
  connect(Socket_, &QTcpSocket::readyRead, this, [this] { Socket_->readAll(); });
  connect(Socket_, &QTcpSocket::disconnected, this, [this] { RaiseClosed(); });
}

QtClientSocket::~QtClientSocket() {
  if (Closing_) {
    Socket_->disconnect(this);
    Socket_->flush();
    if (!SendingShutDown_ && Socket_->socketDescriptor() >= 0)
      ::shutdown(static_cast<int>(Socket_->socketDescriptor()), SHUT_WR);
    DiscardReceived();
    // No zero linger was set: the system delivers what it holds, then FIN.
    Socket_->abort();
    return;
  }
  if (!Closed_) Abort();
}

void QtClientSocket::RaiseClosed() {
  if (Closed_) return;
  Closed_ = true;
  if (InSend_) SelfClosed_ = true;
  if (OnSessionClosed) RunGuarded([this] { OnSessionClosed(*this, 0); });
}

void QtClientSocket::Send(std::string_view data) {
  if (Closed_ || Closing_) return;
  InSend_ = true;
  const ScopeExit sent([this] { InSend_ = false; });
  if (Socket_->state() != QAbstractSocket::ConnectedState) {
    RaiseClosed();
    return;
  }
  if (Socket_->write(data.data(), static_cast<qint64>(data.size())) < 0)
    throw ESocketError("Send failed: " + Socket_->errorString().toStdString());
  // Hand it to the system now; a connection error here emits disconnected
  // before flush() returns, which releases the slot inside the send.
  Socket_->flush();
  if (Socket_->state() == QAbstractSocket::UnconnectedState) RaiseClosed();
}

std::size_t QtClientSocket::BytesQueued() const {
  return static_cast<std::size_t>(Socket_->bytesToWrite());
}

std::string QtClientSocket::PeerAddr() const {
  return SelfClosed_ ? "error" : PeerAddr_;
}

std::string QtClientSocket::PeerPort() const {
  return SelfClosed_ ? "error" : PeerPort_;
}

void QtClientSocket::Abort() {
  const bool wasClosed = Closed_;
  Closed_ = SelfClosed_ = true;
  Socket_->disconnect(this);
  if (wasClosed) {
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

void QtClientSocket::Close(int graceMs) {
  if (Closed_ || Closing_) return;
  Closing_ = true;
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
  const qintptr fd = Socket_->socketDescriptor();
  if (fd < 0) return;
  // Bounded: a peer that keeps sending must not hold up the exit.
  char discarded[4096];
  for (int n = 0; n < 256; ++n)
    if (::recv(static_cast<int>(fd), discarded, sizeof discarded, MSG_DONTWAIT) <= 0) break;
}

QtListeningSocket::QtListeningSocket() {
  QObject::connect(&Server_, &QTcpServer::newConnection, [this] {
    RunGuarded([this] {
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

std::unique_ptr<IClientSocket> QtListeningSocket::Accept() {
  QTcpSocket* socket = Server_.nextPendingConnection();
  if (socket == nullptr) return nullptr;
  return std::make_unique<QtClientSocket>(socket);
}

void QtListeningSocket::DisposeLater(std::unique_ptr<IClientSocket> socket) {
  if (auto* object = dynamic_cast<QObject*>(socket.get())) {
    object->deleteLater();
    static_cast<void>(socket.release());  // Qt deletes it from now on
  }
}

}  // namespace shared
