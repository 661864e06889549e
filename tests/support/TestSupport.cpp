/*
 * Gives tests their means of waiting, temporary files, pseudo-terminals and TCP peers, all usable
 * from the one thread that also runs the code under test. Descriptors that could block are
 * non-blocking, and a wait repeats a short check while Qt events are processed in between.
 * WaitUntil is the core of this: the client's connect and receive waits and the server's wait for
 * clients are predicates passed to it. Received bytes gather in the client, and its line and text
 * queries look only at that buffer.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

// The predicate is tested before any event is processed, so a condition that already holds returns
// at once, even with a timeout of 0. It is tested once more after the deadline, so it must bear
// repeated calls.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Without the pause an idle event loop would make this a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SleepFor(int ms) {
  // No events are processed here, so Qt timers and sockets of this thread stand still meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ProcessEventsFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

QImage Drawn(QWidget& widget) {
  // One fixed pixel format lets two images be compared whatever format the platform grabbed them
  // in.
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage DrawnAsPlainText(const QLabel& like, const QString& text) {
  QLabel plain(text);
  plain.setTextFormat(Qt::PlainText);
  plain.setFont(like.font());
  plain.resize(like.size());
  return Drawn(plain);
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string
  // that is kept afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "posicast-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  Path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave a directory read-only; make it removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(Path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the rights added here come in
    // time for the descent. Errors go to ec, since a destructor must not throw.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(Path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(Path_, ec);
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  if (openpty(&Master_, &Slave_, name, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  SlavePath_ = name;
  // A program the test starts must not hold the far end open behind its back.
  fcntl(Master_, F_SETFD, FD_CLOEXEC);
  fcntl(Slave_, F_SETFD, FD_CLOEXEC);
  // Raw on both sides: no echo, no CR/LF translation, bytes pass unchanged.
  termios tio{};
  tcgetattr(Slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(Slave_, TCSANOW, &tio);
  // Non-blocking, so that ReadAvailable stops when nothing is left and Write can run events when
  // the queue is full, instead of blocking a reader that lives in this thread.
  fcntl(Master_, F_SETFL, fcntl(Master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  CloseMaster();
  if (Slave_ >= 0) close(Slave_);
}

void PseudoTerminal::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data; done marks where the next one goes on.
    const ssize_t n = write(Master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "write pty");
    } else {
      ProcessEventsFor(1);  // let the reader drain the queue
    }
  }
}

std::string PseudoTerminal::ReadAvailable() {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(Master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void PseudoTerminal::CloseMaster() {
  if (Master_ >= 0) close(Master_);
  // The reset makes a second call do nothing, which the destructor relies on after a test has
  // closed the master itself.
  Master_ = -1;
}

TestClient::~TestClient() {
  Close();
}

bool TestClient::StartConnect(std::uint16_t port, int receiveBuffer, const std::string& host) {
  // One client can connect repeatedly: the old socket, text and flags are dropped first.
  Close();
  Received_.clear();
  PeerClosed_ = WasReset_ = false;
  ConnectError_ = -1;
  // A literal of either family.
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // inet_pton returns 1 only for a valid literal of the family: "::1" fails here and is taken by
  // the IPv6 branch, while a host name fails both.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return false;
  }
  Fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd_ < 0) return false;
  if (receiveBuffer > 0)
    setsockopt(Fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // A non-blocking connect normally reports EINPROGRESS; the outcome is collected in
  // FinishConnect.
  if (connect(Fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 || errno == EINPROGRESS)
    return true;
  Close();
  return false;
}

bool TestClient::FinishConnect(int timeoutMs) {
  if (Fd_ < 0) return false;
  // The server may be in this very process: pump its events while waiting.
  const bool writable = WaitUntil(
      [this] {
        pollfd p{Fd_, POLLOUT, 0};
        // A failed connect also makes poll return above 0, so it ends the wait early and SO_ERROR
        // then tells success from failure.
        return poll(&p, 1, 0) > 0;
      },
      timeoutMs);
  if (!writable) return false;
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  ConnectError_ = err;
  // A refusing beacon may have sent its lines and reset the connection
  // before this looks: that connection was made all the same.
  return err == 0 || err == ECONNRESET || err == EPIPE;
}

bool TestClient::Connect(std::uint16_t port, int receiveBuffer) {
  return Connect(port, "127.0.0.1", receiveBuffer);
}

bool TestClient::Connect(std::uint16_t port, const std::string& host, int receiveBuffer) {
  if (StartConnect(port, receiveBuffer, host) && FinishConnect()) return true;
  Close();
  return false;
}

void TestClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (Fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the test program.
    const ssize_t n = send(Fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ProcessEventsFor(1);
    } else {
      return;
    }
  }
}

std::size_t TestClient::SendSome(const std::string& bytes) {
  if (Fd_ < 0) return 0;
  const ssize_t n = send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TestClient::Close(bool abortive) {
  if (Fd_ < 0) return;
  if (abortive) {
    // Linger switched on with zero seconds makes close discard unsent data and send a reset.
    const linger zero{1, 0};
    setsockopt(Fd_, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
  }
  close(Fd_);
  Fd_ = -1;
}
// Reads until the socket is empty. Only EAGAIN means still open; end of data or another error sets
// PeerClosed_ and returns false, yet the text read before that stays in Received_.
bool TestClient::Poll() {
  if (Fd_ < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(Fd_, buf, sizeof buf, 0);
    if (n > 0) {
      Received_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // A reset that follows the FIN leaves the end of the data readable
      // here, but a client on another system may lose what it had not read.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      WasReset_ = err == ECONNRESET || err == EPIPE;
      PeerClosed_ = true;
      return false;
    }
    if (errno == EAGAIN) return true;  // Linux: the same number as EWOULDBLOCK
    if (errno == EINTR) continue;
    WasReset_ = errno == ECONNRESET;
    PeerClosed_ = true;
    return false;
  }
}

bool TestClient::WaitForLines(std::size_t count, int timeoutMs) {
  auto lineEnds = [this] {
    std::size_t n = 0;
    for (std::size_t pos = Received_.find("\r\n"); pos != std::string::npos;
         pos = Received_.find("\r\n", pos + 2))
      ++n;
    return n;
  };
  // Poll comes first, so each check sees the newest data. The count is taken again afterwards
  // because the last read may bring both the missing lines and the close.
  WaitUntil([&] { return !Poll() || lineEnds() >= count; }, timeoutMs);
  return lineEnds() >= count;
}

bool TestClient::WaitForText(const std::string& needle, int timeoutMs) {
  WaitUntil([&] { return !Poll() || Received_.find(needle) != std::string::npos; }, timeoutMs);
  return Received_.find(needle) != std::string::npos;
}

bool TestClient::WaitForClose(int timeoutMs) {
  return WaitUntil([&] { return !Poll(); }, timeoutMs);
}

// For "a\r\nb\r\nc" the cuts fall at 1 and 4, giving "a" and "b"; start ends at 6 and the tail "c"
// is left out.
std::vector<std::string> TestClient::Lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos = Received_.find("\r\n"); pos != std::string::npos;
       pos = Received_.find("\r\n", start)) {
    lines.push_back(Received_.substr(start, pos - start));
    start = pos + 2;
  }
  return lines;
}

LineServer::LineServer(const std::string& address) : Server_(std::make_unique<QTcpServer>()) {
  // Port 0 lets the system choose a free port, which Port() then reports.
  Server_->listen(QHostAddress(QString::fromStdString(address)), 0);
  QObject::connect(Server_.get(), &QTcpServer::newConnection, Server_.get(), [this] {
    while (QTcpSocket* client = Server_->nextPendingConnection()) Clients_.push_back(client);
  });
}

LineServer::~LineServer() = default;

std::string LineServer::Port() const {
  return std::to_string(Server_->serverPort());
}

bool LineServer::WaitForClients(std::size_t count) {
  // Clients are never taken out of the list, so this counts connections ever accepted, closed ones
  // included.
  return WaitUntil([&] { return Clients_.size() >= count; });
}

void LineServer::Send(const std::string& bytes) {
  // Needs at least one accepted client, so WaitForClients comes first; back() on an empty vector
  // is undefined.
  Clients_.back()->write(bytes.data(), static_cast<qint64>(bytes.size()));
  // Tries to write to the socket now rather than when the event loop next runs.
  Clients_.back()->flush();
}

void LineServer::CloseClient() {
  Clients_.back()->disconnectFromHost();
}

std::uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, which asks the system for a free port; getsockname then reads
  // back which one it gave.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}
