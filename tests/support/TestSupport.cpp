#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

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

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ProcessEventsFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TTempDir::TTempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "posicast-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  Path_ = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Tests may leave a directory read-only; make it removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(Path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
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
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TPty::TPty() {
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
  fcntl(Master_, F_SETFL, fcntl(Master_, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
  CloseMaster();
  if (Slave_ >= 0) close(Slave_);
}

void TPty::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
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

std::string TPty::ReadAvailable() {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(Master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void TPty::CloseMaster() {
  if (Master_ >= 0) close(Master_);
  Master_ = -1;
}

TTestClient::~TTestClient() {
  Close();
}

bool TTestClient::Connect(std::uint16_t port, const std::string& host) {
  Close();
  Received_.clear();
  PeerClosed_ = WasReset_ = false;
  // A literal of either family.
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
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
  if (connect(Fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
  if (errno != EINPROGRESS) {
    Close();
    return false;
  }
  // The server may be in this very process: pump its events while waiting.
  bool done = false;
  bool ok = false;
  WaitUntil([&] {
    pollfd p{Fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      ok = err == 0;
      done = true;
    }
    return done;
  });
  if (!ok) Close();
  return ok;
}

void TTestClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (Fd_ >= 0 && done < bytes.size()) {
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

void TTestClient::Close() {
  if (Fd_ >= 0) close(Fd_);
  Fd_ = -1;
}

bool TTestClient::Poll() {
  if (Fd_ < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(Fd_, buf, sizeof buf, 0);
    if (n > 0) {
      Received_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      PeerClosed_ = true;
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR) continue;
    WasReset_ = errno == ECONNRESET;
    PeerClosed_ = true;
    return false;
  }
}

bool TTestClient::WaitForLines(std::size_t count, int timeoutMs) {
  auto lineEnds = [this] {
    std::size_t n = 0;
    for (std::size_t pos = Received_.find("\r\n"); pos != std::string::npos;
         pos = Received_.find("\r\n", pos + 2))
      ++n;
    return n;
  };
  WaitUntil([&] { return !Poll() || lineEnds() >= count; }, timeoutMs);
  return lineEnds() >= count;
}

bool TTestClient::WaitForText(const std::string& needle, int timeoutMs) {
  WaitUntil([&] { return !Poll() || Received_.find(needle) != std::string::npos; }, timeoutMs);
  return Received_.find(needle) != std::string::npos;
}

bool TTestClient::WaitForClose(int timeoutMs) {
  return WaitUntil([&] { return !Poll(); }, timeoutMs);
}

std::vector<std::string> TTestClient::Lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos = Received_.find("\r\n"); pos != std::string::npos;
       pos = Received_.find("\r\n", start)) {
    lines.push_back(Received_.substr(start, pos - start));
    start = pos + 2;
  }
  return lines;
}

std::uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}
