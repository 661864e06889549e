#include "platform/QtClientConnection.h"

#include <QHostAddress>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "common/ErrorReport.h"
#include "platform/TcpEndpoints.h"
#include "platform/TcpPort.h"

namespace platform {

std::uint16_t ResolveTcpPort(const std::string& port) {
  const TcpPortName name = LookUpTcpPort(port);
  // Port 0 takes any free port when listening; nothing can be reached there.
  if (name.IsNumber && name.Port.value_or(0) == 0)
    throw std::runtime_error("Invalid port number \"" + port + "\"");
  if (!name.Port) throw std::runtime_error("Cannot resolve port \"" + port + "\"");
  return *name.Port;
}

QtClientConnection::QtClientConnection() {
  // A beacon that sends faster than lines are taken is held back by TCP,
  // not buffered here without end.
  Socket_.setReadBufferSize(qint64{64} * 1024);
  QObject::connect(&Socket_, &QAbstractSocket::stateChanged, &Socket_,
                   [this](QAbstractSocket::SocketState s) { SocketStateChanged(s); });
  QObject::connect(&Socket_, &QIODevice::readyRead, &Socket_, [this] { NotifyData(); });
  QObject::connect(&Socket_, &QAbstractSocket::errorOccurred, &Socket_,
                   [this](QAbstractSocket::SocketError e) { SocketFailed(e); });
}

QtClientConnection::~QtClientConnection() {
  // The socket's own destructor aborts the connection; its owner must not
  // hear of that while it is being torn down.
  QObject::disconnect(&Socket_, nullptr, nullptr, nullptr);
}

void QtClientConnection::ChangeState(interfaces::SocketState newState) {
  if (newState == State_) return;
  const interfaces::SocketState oldState = State_;
  State_ = newState;
  common::RunGuarded([&] {
    if (OnChangeState) OnChangeState(oldState, newState);
  });
}

void QtClientConnection::Connect() {
  const std::uint16_t port = ResolveTcpPort(Port_);
  if (Addr_.empty()) throw std::runtime_error("Cannot resolve host \"\"");
  ChangeState(interfaces::SocketState::Opened);
  // Qt looks a name up away from the window's thread and tries each of its
  // addresses, IPv6 and IPv4, in turn; a literal of either family is used
  // as it is.
  Socket_.connectToHost(QString::fromStdString(Addr_), port);
}

void QtClientConnection::SocketFailed(QAbstractSocket::SocketError error) {
  // Known only now that the lookup ran on its own: reported as a failed
  // Connect would have been.
  if (error == QAbstractSocket::HostNotFoundError)
    common::ReportError("Cannot resolve host \"" + Addr_ +
                        "\": " + Socket_.errorString().toStdString());
}

int QtClientConnection::Receive(char* buffer, int size) {
  const qint64 count = Socket_.read(buffer, size);
  return static_cast<int>(count);
}

void QtClientConnection::SocketStateChanged(QAbstractSocket::SocketState qtState) {
  switch (qtState) {
    case QAbstractSocket::ConnectingState:
      ChangeState(interfaces::SocketState::Connecting);
      break;
    case QAbstractSocket::ConnectedState: {
      // An abortive close when the program ends, as the beacon does.
      const linger zeroLinger{1, 0};
      setsockopt(static_cast<int>(Socket_.socketDescriptor()), SOL_SOCKET, SO_LINGER, &zeroLinger,
                 sizeof zeroLinger);
      // A beacon that vanishes (link cut, machine off) is noticed within
      // about a minute, not after the system's quarter of an hour.
      DetectDeadPeer(static_cast<int>(Socket_.socketDescriptor()));
      ChangeState(interfaces::SocketState::Connected);
      break;
    }
    case QAbstractSocket::UnconnectedState:
      DrainBeforeClose();
      ChangeState(interfaces::SocketState::Closed);
      break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::BoundState:
    case QAbstractSocket::ListeningState:
    case QAbstractSocket::ClosingState:
      break;
  }
}

void QtClientConnection::NotifyData() {
  NotifyQueued_ = false;
  if (Socket_.bytesAvailable() <= 0) return;
  common::RunGuarded([this] {
    if (OnDataAvailable) OnDataAvailable();
  });
  // readyRead comes only for new bytes; what a handler left unread is
  // offered again from the event loop.
  if (Socket_.bytesAvailable() > 0 && !NotifyQueued_) {
    NotifyQueued_ = true;
    QMetaObject::invokeMethod(
        &Socket_, [this] { NotifyData(); }, Qt::QueuedConnection);
  }
}

void QtClientConnection::DrainBeforeClose() {
  for (qint64 left = Socket_.bytesAvailable(); left > 0;) {
    common::RunGuarded([this] {
      if (OnDataAvailable) OnDataAvailable();
    });
    const qint64 now = Socket_.bytesAvailable();
    if (now >= left) break;  // the handler did not read: do not spin
    left = now;
  }
}

}  // namespace platform
