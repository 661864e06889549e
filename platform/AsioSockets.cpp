#include "platform/AsioSockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "common/ErrorReport.h"
#include "common/ScopeExit.h"
#include "platform/TcpEndpoints.h"

namespace platform {

namespace {

using asio::ip::tcp;

// A queue that grew for a slow reader keeps no more than this once it is out.
constexpr std::size_t kKeepCapacity = std::size_t{16} * 1024;
// A queue starts this large: big enough for the allocator to give it a
// mapping of its own, which goes back to the system when the queue is
// released, instead of growing the heap in steps that stay behind.
constexpr std::size_t kFirstCapacity = std::size_t{64} * 1024;

bool IsConnectionLost(int error) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
      return true;
    default:
      return false;
  }
}

// What clients send is read into one buffer and handed on or forgotten at
// once; one thread, so one buffer serves every socket.
asio::mutable_buffer DiscardBuffer() {
  static std::array<char, 4096> buffer;
  return asio::buffer(buffer);
}

}  // namespace

// The connection as the event loop sees it; shared with the pending waits,
// so that the socket object may go while they still complete.
struct AsioClientSocket::Core : std::enable_shared_from_this<Core> {
  explicit Core(tcp::socket socket) : Socket(std::move(socket)), Grace(Socket.get_executor()) {}

  int Fd() { return Socket.native_handle(); }
  // Hands queued bytes to the kernel; the errno of a failed send, else 0.
  int Flush();
  void WaitWritable();
  void Writable();
  void Read();
  // The peer closed or reset the connection, a send failed, or the grace
  // period of a graceful close is over.
  void Gone();
  // Reads and drops what the peer sent, then closes without a reset.
  void Release();

  tcp::socket Socket;
  asio::steady_timer Grace;
  AsioClientSocket* Owner = nullptr;
  std::string Queue;
  std::size_t Head = 0;
  bool WaitingToWrite = false;
  bool FinAfterQueue = false;
};

int AsioClientSocket::Core::Flush() {
  while (Head < Queue.size()) {
    const ssize_t n =
        ::send(Fd(), Queue.data() + Head, Queue.size() - Head, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      Head += static_cast<std::size_t>(n);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {  // Linux: the same number as EWOULDBLOCK
      break;
    } else {
      return errno;
    }
  }
  if (Head == Queue.size()) {
    Queue.clear();
    Head = 0;
    if (Queue.capacity() > kKeepCapacity) std::string().swap(Queue);
  } else if (Head > kKeepCapacity && Head >= Queue.size() / 2) {
    // A reader that keeps up only partly: what went out leaves the front.
    Queue.erase(0, Head);
    Head = 0;
  }
  return 0;
}

void AsioClientSocket::Core::WaitWritable() {
  if (WaitingToWrite) return;
  WaitingToWrite = true;
  Socket.async_wait(tcp::socket::wait_write,
                    [self = shared_from_this()](const asio::error_code& error) {
                      self->WaitingToWrite = false;
                      if (error == asio::error::operation_aborted || !self->Socket.is_open())
                        return;
                      self->Writable();
                    });
}

void AsioClientSocket::Core::Writable() {
  if (Flush() != 0) {
    Gone();
    return;
  }
  if (Head < Queue.size()) {
    WaitWritable();
  } else if (FinAfterQueue) {
    FinAfterQueue = false;
    ::shutdown(Fd(), SHUT_WR);
  }
}

void AsioClientSocket::Core::Read() {
  // A wait, then the read in the handler: Asio may read for an async_receive
  // long before its handler runs, and meanwhile another socket's read would
  // overwrite the one buffer.
  Socket.async_wait(
      tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& error) {
        if (error == asio::error::operation_aborted || !self->Socket.is_open()) return;
        if (error) {
          self->Gone();
          return;
        }
        const asio::mutable_buffer buffer = DiscardBuffer();
        const ssize_t n = ::recv(self->Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          self->Gone();
          return;
        }
        if (n > 0 && self->Owner != nullptr)
          self->Owner->RaiseReceived(std::string_view(static_cast<const char*>(buffer.data()),
                                                      static_cast<std::size_t>(n)));
        if (self->Socket.is_open()) self->Read();
      });
}

void AsioClientSocket::Core::Gone() {
  if (Owner != nullptr)
    Owner->Lost();
  else
    Release();
}

void AsioClientSocket::Core::Release() {
  Grace.cancel();
  if (!Socket.is_open()) return;
  // Unread input would turn the close into a reset, and what was just
  // sent could be lost on the way.
  DrainReceived(Fd());
  asio::error_code ignored;
  Socket.close(ignored);
}

AsioClientSocket::AsioClientSocket(tcp::socket socket)
    : ClientSocketBase(socket.native_handle()), Core_(std::make_shared<Core>(std::move(socket))) {
  Core_->Owner = this;
  asio::error_code error;
  Core_->Socket.non_blocking(true, error);
  // Nobody listens to the clients: read and forget, so nothing piles up,
  // and a close is seen.
  Core_->Read();
}

AsioClientSocket::~AsioClientSocket() {
  Core_->Owner = nullptr;
  try {
    if (!Closed() && !Closing()) Abort();
    Core_->Release();
  } catch (...) {
    // Only a broken reactor refuses a cancel; a destructor must not throw.
  }
}

void AsioClientSocket::Lost() {
  Core_->Release();
  RaiseClosed();
}

void AsioClientSocket::Transmit(std::string_view data) {
  Core& core = *Core_;
  if (core.Head == core.Queue.size()) {
    // Nothing waits before it: straight to the kernel, no copy.
    const ssize_t n = ::send(core.Fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EAGAIN && errno != EINTR) {  // EAGAIN is EWOULDBLOCK here
      const int error = errno;
      if (!IsConnectionLost(error))
        throw interfaces::SocketError("Send failed: " + SystemError(error));
      Lost();
      return;
    }
    if (data.empty()) return;
  }
  if (core.Queue.capacity() < kFirstCapacity) core.Queue.reserve(kFirstCapacity);
  core.Queue.append(data);
  core.WaitWritable();
}

std::size_t AsioClientSocket::BytesQueued() const {
  return Core_->Queue.size() - Core_->Head;
}

std::size_t AsioClientSocket::QueueCapacity() const {
  return Core_->Queue.capacity();
}

void AsioClientSocket::Reset(bool handOverQueued) {
  Core& core = *Core_;
  core.Owner = nullptr;
  core.Grace.cancel();
  if (!core.Socket.is_open()) return;
  asio::error_code ignored;
  if (handOverQueued) {
    // Queued lines must reach the system before the reset.
    core.Flush();
    ::shutdown(core.Fd(), SHUT_WR);
  }
  core.Socket.set_option(asio::socket_base::linger(true, 0), ignored);
  core.Socket.close(ignored);
}

void AsioClientSocket::StartClose(int graceMs) {
  Core& core = *Core_;
  // A send that fails here ends the grace at once, but still later: the
  // owner hears of it after this call, never inside it.
  const bool failed = core.Flush() != 0;
  if (!failed && core.Head == core.Queue.size()) {
    ::shutdown(core.Fd(), SHUT_WR);
  } else if (!failed) {
    core.FinAfterQueue = true;
    core.WaitWritable();
  }
  core.Grace.expires_after(std::chrono::milliseconds(failed ? 0 : graceMs));
  core.Grace.async_wait([weak = std::weak_ptr<Core>(Core_)](const asio::error_code& error) {
    const std::shared_ptr<Core> c = weak.lock();
    if (error || !c || !c->Socket.is_open()) return;
    c->Gone();
  });
}

AsioListeningSocket::Entry::Entry(asio::io_context& io) : Acceptor(io), Backoff(io) {}

AsioListeningSocket::AsioListeningSocket(asio::io_context& io) : Io_(io) {}

AsioListeningSocket::~AsioListeningSocket() {
  Alive_.reset();
  CloseAll();
}

void AsioListeningSocket::CloseAll() {
  for (const auto& entry : Entries_) {
    asio::error_code ignored;
    entry->Acceptor.close(ignored);
    try {
      entry->Backoff.cancel();
    } catch (...) {
      // Only a broken reactor refuses a cancel; a destructor must not throw.
    }
  }
  Entries_.clear();
}

void AsioListeningSocket::Listen(const std::string& address, const std::string& port) {
  CloseAll();
  // A new generation: completions of the old acceptors find it expired.
  Alive_ = std::make_shared<int>(0);
  const std::vector<int> fds = OpenListeningSockets(address, port);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    auto entry = std::make_unique<Entry>(Io_);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&bound), &length);
    asio::error_code error;
    entry->Acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fds[i], error);
    // Asio's own flag: without it an accept with nothing pending would wait.
    if (!error) entry->Acceptor.non_blocking(true, error);
    if (error) {
      if (!entry->Acceptor.is_open()) ::close(fds[i]);
      for (std::size_t j = i + 1; j < fds.size(); ++j) ::close(fds[j]);
      entry->Acceptor.close(error);
      CloseAll();
      RaiseStep("Listen", port, SystemError(error.value()));
    }
    Entries_.push_back(std::move(entry));
  }
  for (const auto& entry : Entries_) WaitForConnections(*entry);
}

void AsioListeningSocket::WaitForConnections(Entry& entry) {
  entry.Acceptor.async_wait(
      tcp::acceptor::wait_read,
      [this, &entry, alive = std::weak_ptr<int>(Alive_)](const asio::error_code& error) {
        if (error || alive.expired() || !entry.Acceptor.is_open()) return;
        AcceptPass(entry);
      });
}

void AsioListeningSocket::AcceptPass(Entry& entry) {
  const std::weak_ptr<int> alive = Alive_;
  for (;;) {
    asio::error_code error;
    tcp::socket socket = entry.Acceptor.accept(error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error == asio::error::connection_aborted || error == asio::error::interrupted) continue;
    if (error) {
      // Out of descriptors, most likely: the connection stays pending and
      // the queue readable, so look again later instead of spinning.
      entry.Backoff.expires_after(std::chrono::milliseconds(100));
      entry.Backoff.async_wait([this, &entry, alive](const asio::error_code& waitError) {
        if (waitError || alive.expired() || !entry.Acceptor.is_open()) return;
        AcceptPass(entry);
      });
      return;
    }
    Pending_.emplace(std::move(socket));
    common::RunGuarded([this] {
      if (OnSessionAvailable) OnSessionAvailable(*this, 0);
    });
    // A handler may have closed or replaced the listener meanwhile.
    if (alive.expired()) return;
    // One that nobody took is dropped.
    Pending_.reset();
    if (!entry.Acceptor.is_open()) return;
  }
  WaitForConnections(entry);
}

std::unique_ptr<interfaces::ClientSocket> AsioListeningSocket::Accept() {
  if (!Pending_) return nullptr;
  auto socket = std::make_unique<AsioClientSocket>(std::move(*Pending_));
  Pending_.reset();
  return socket;
}

void AsioListeningSocket::DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) {
  asio::post(Io_, [doomed = std::shared_ptr<interfaces::ClientSocket>(std::move(socket))] {});
}

bool AsioListeningSocket::IsListening() const {
  return !Entries_.empty();
}

std::uint16_t AsioListeningSocket::LocalPort() const {
  if (Entries_.empty()) return 0;
  asio::error_code error;
  const tcp::endpoint local = Entries_.front()->Acceptor.local_endpoint(error);
  return error ? 0 : local.port();
}

}  // namespace platform
