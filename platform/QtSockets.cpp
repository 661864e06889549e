#include "platform/QtSockets.h"

#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/ErrorReport.h"
#include "common/ScopeExit.h"
#include "platform/TcpEndpoints.h"

namespace platform {

namespace {

// Nobody listens to the clients: Qt holds at most this much of what one
// sends, which is read into the stack and forgotten, never onto the heap.
constexpr qint64 kReadBufferBytes = 4096;

}  // namespace

QtClientSocket::QtClientSocket(QTcpSocket* socket)
    : ClientSocketBase(static_cast<int>(socket->socketDescriptor())), Socket_(socket) {
  Socket_->setParent(this);
  Socket_->setReadBufferSize(kReadBufferBytes);
  // Read at once, so nothing piles up: to OnDataReceived, or forgotten.
  connect(Socket_, &QTcpSocket::readyRead, this, [this] { PassOnBuffered(); });
  connect(Socket_, &QTcpSocket::disconnected, this, [this] { RaiseClosed(); });
  // A reset is an error that Qt does not follow with disconnected: the
  // socket just falls back to unconnected, and the slot must be freed then.
  connect(Socket_, &QAbstractSocket::stateChanged, this,
          [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState) RaiseClosed();
          });
}

void QtClientSocket::PassOnBuffered() {
  ++Reading_;
  char chunk[kReadBufferBytes];
  for (qint64 n; !Closed() && !Closing() && (n = Socket_->read(chunk, sizeof chunk)) > 0;)
    RaiseReceived(std::string_view(chunk, static_cast<std::size_t>(n)));
  if (Closed() || Closing()) DiscardBuffered();
  if (--Reading_ == 0 && DisposeAfterReading_) deleteLater();
}

void QtClientSocket::DisposeLater() {
  // A handler may open an error box, whose loop can see the peer leave and
  // run a deferred delete: the socket would go while Qt still emits its
  // readyRead. It goes once the read is over.
  if (Reading_ > 0)
    DisposeAfterReading_ = true;
  else
    deleteLater();
}

void QtClientSocket::DiscardBuffered() {
  char sink[kReadBufferBytes];
  while (Socket_->read(sink, sizeof sink) > 0) {
  }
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
  DiscardBuffered();
  DrainReceived(static_cast<int>(Socket_->socketDescriptor()));
}

QtListeningSocket::QtListeningSocket() = default;

QtListeningSocket::~QtListeningSocket() = default;

void QtListeningSocket::Listen(const std::string& address, const std::string& port) {
  Servers_.clear();
  std::vector<int> fds = OpenListeningSockets(address, port);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    auto server = std::make_unique<QTcpServer>();
    if (!server->setSocketDescriptor(fds[i])) {
      const std::string why = server->errorString().toStdString();
      for (std::size_t j = i; j < fds.size(); ++j) ::close(fds[j]);
      Servers_.clear();
      RaiseStep("Listen", port, why);
    }
    QTcpServer* raised = server.get();
    QObject::connect(raised, &QTcpServer::newConnection, [this, raised] {
      common::RunGuarded([this, raised] {
        Raising_ = raised;
        const common::ScopeExit done([this] { Raising_ = nullptr; });
        if (OnSessionAvailable) OnSessionAvailable(*this, 0);
      });
    });
    Servers_.push_back(std::move(server));
  }
}

bool QtListeningSocket::IsListening() const {
  return !Servers_.empty();
}

std::uint16_t QtListeningSocket::LocalPort() const {
  return Servers_.empty() ? 0 : BoundPort(static_cast<int>(Servers_.front()->socketDescriptor()));
}

std::unique_ptr<interfaces::ClientSocket> QtListeningSocket::Accept() {
  // The server that announced a connection first, then any with one waiting.
  QTcpSocket* socket = Raising_ != nullptr ? Raising_->nextPendingConnection() : nullptr;
  for (std::size_t i = 0; socket == nullptr && i < Servers_.size(); ++i)
    socket = Servers_[i]->nextPendingConnection();
  if (socket == nullptr) return nullptr;
  return std::make_unique<QtClientSocket>(socket);
}

void QtListeningSocket::DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) {
  if (auto* client = dynamic_cast<QtClientSocket*>(socket.get())) {
    client->DisposeLater();
    static_cast<void>(socket.release());  // Qt deletes it from now on
  }
}

}  // namespace platform
