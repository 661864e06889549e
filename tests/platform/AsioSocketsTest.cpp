// The Asio sockets on real loopback connections, with clients that connect
// non-blocking as event loops do. The io_context runs on the test's thread
// between looks at the clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorReport.h"
#include "platform/AsioSockets.h"
#include "platform/AsioTimer.h"
#include "platform/TcpEndpoints.h"
#include "support/AsioRun.h"

using namespace interfaces;
using namespace common;
using namespace platform;

namespace {

const std::string kLines = "150 Posicast " POSICAST_VERSION
                           "   by tovak not ready.\r\n"
                           "150 Maximum number of connections reached. Goodbye.\r\n"
                           "150 Posicast " POSICAST_VERSION "   by tovak connection closed.\r\n";

bool RunUntil(asio::io_context& io, const std::function<bool()>& done, int ms = 5000) {
  return RunIoUntil(io, done, ms, 2);
}

// A loopback client that connects without blocking and reads what comes.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, int receiveBuffer = 0) {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(Fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    Started_ = rc == 0 || errno == EINPROGRESS;
  }
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Started() const { return Started_; }
  // What an event loop does once the socket is writable: the connect's result.
  bool Connected() {
    pollfd p{Fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(Fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) ConnectError = error;
    return true;
  }
  // Reads what waits; true once the peer has closed or reset.
  bool Ended() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        Received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return Eof = true;
      if (errno == EAGAIN) return false;  // Linux: the same number as EWOULDBLOCK
      if (errno == ECONNRESET) WasReset = true;
      return true;
    }
  }
  void Send(const std::string& bytes) { ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void Close(bool reset = false) {
    if (Fd_ < 0) return;
    if (reset) {
      const linger zero{1, 0};
      ::setsockopt(Fd_, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
    }
    ::close(Fd_);
    Fd_ = -1;
  }

  std::string Received;
  int ConnectError = 0;
  bool Eof = false;
  bool WasReset = false;

 private:
  int Fd_ = -1;
  bool Started_ = false;
};

// A listening socket on a free loopback port that keeps what it accepts.
class AsioSocketsTest : public testing::Test {
 protected:
  void SetUp() override {
    Listener->OnSessionAvailable = [this](ListeningSocket& sender, int) {
      auto socket = sender.Accept();
      ASSERT_NE(socket, nullptr);
      Accepted.emplace_back(static_cast<AsioClientSocket*>(socket.release()));
    };
    Listener->Listen("127.0.0.1", "0");
    Port = Listener->LocalPort();
    ASSERT_NE(Port, 0);
  }

  // Connects a client and waits until the listener has accepted it.
  std::unique_ptr<LoopbackClient> Connect(int receiveBuffer = 0) {
    const std::size_t before = Accepted.size();
    auto client = std::make_unique<LoopbackClient>(Port, receiveBuffer);
    EXPECT_TRUE(client->Started());
    EXPECT_TRUE(RunUntil(Io, [&] { return Accepted.size() > before; }));
    return client;
  }

  asio::io_context Io;
  std::unique_ptr<AsioListeningSocket> Listener = std::make_unique<AsioListeningSocket>(Io);
  std::uint16_t Port = 0;
  std::vector<std::unique_ptr<AsioClientSocket>> Accepted;
};

TEST_F(AsioSocketsTest, EveryConnectionOfABurstIsTaken) {
  std::vector<std::unique_ptr<LoopbackClient>> burst;
  for (int i = 0; i < 60; ++i) {
    burst.push_back(std::make_unique<LoopbackClient>(Port));
    ASSERT_TRUE(burst.back()->Started()) << i;
  }
  EXPECT_TRUE(RunUntil(
      Io, [&] { return Accepted.size() == burst.size(); }, 3000))
      << Accepted.size() << " of " << burst.size();
}

// Some containers have no IPv6 at all, not even on loopback.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(AsioSocketsListenTest, AFailureNamesItsStepAndTheReason) {
  asio::io_context io;
  AsioListeningSocket holder(io);
  holder.Listen("127.0.0.1", "0");
  const std::string held = std::to_string(holder.LocalPort());
  struct Case {
    std::string Address;
    std::string Port;
    std::string Error;  // empty: listens
  } cases[] = {
      {"127.0.0.1", held,
       "Bind failed on port \"" + held + "\": Address already in use (error 98)"},
      {"127.0.0.1", "65536", "Bind failed on port \"65536\": not a port number"},
      {"127.0.0.1", "no-such-service", "Bind failed on port \"no-such-service\": unknown port"},
      {"127.0.0.1", "", "Bind failed on port \"\": unknown port"},
      {"127.0.0.256", "0", "Bind failed on port \"0\": cannot resolve address \"127.0.0.256\""},
      {"127.0.0.1,127.0.0.256", "0",
       "Bind failed on port \"0\": cannot resolve address \"127.0.0.256\""},
      {",", "0", "Bind failed on port \"0\": no address in \",\""},
      {"", "0", ""},  // every address of both families
      {"localhost", "0", ""},
      {"0.0.0.0", "0", ""},
      {"::1", "0", ""},
      {"::", "0", ""},
  };
  const bool ipv6 = HasIpv6Loopback();
  for (const Case& c : cases) {
    if (!ipv6 && c.Address.find(':') != std::string::npos) continue;
    AsioListeningSocket socket(io);
    std::string error;
    try {
      socket.Listen(c.Address, c.Port);
    } catch (const SocketError& e) {
      error = e.what();
    }
    if (c.Error.empty()) {
      EXPECT_EQ(error, "") << c.Address;
      EXPECT_TRUE(socket.IsListening()) << c.Address;
      EXPECT_NE(socket.LocalPort(), 0) << c.Address;
    } else {
      EXPECT_EQ(error.substr(0, c.Error.size()), c.Error) << c.Address << " " << c.Port;
      EXPECT_FALSE(socket.IsListening());
    }
  }
}

// A list is each of its addresses, on one port: a client of either family
// reaches a listener on loopback.
TEST(AsioSocketsListenTest, AListListensOnEachOfItsAddresses) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  asio::io_context io;
  AsioListeningSocket listener(io);
  int accepted = 0;
  listener.OnSessionAvailable = [&](ListeningSocket& sender, int) {
    if (sender.Accept() != nullptr) ++accepted;
  };
  listener.Listen("127.0.0.1, ::1", "0");
  const std::uint16_t port = listener.LocalPort();
  ASSERT_NE(port, 0);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  const int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int b = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&v4), sizeof v4), 0) << errno;
  EXPECT_EQ(::connect(b, reinterpret_cast<sockaddr*>(&v6), sizeof v6), 0) << errno;
  EXPECT_TRUE(RunUntil(io, [&] { return accepted == 2; })) << accepted;
  ::close(a);
  ::close(b);
}

// gpsd (or its socket unit) holds its registered port from boot: the error
// says who likely holds it. In a network of its own, so that 2947 is free
// to take and nobody else's.
TEST(AsioSocketsListenTest, TheGpsdPortInUseNamesGpsd) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::unshare(CLONE_NEWNET) != 0) _exit(77);
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(2947);
    if (::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(holder, 1) != 0)
      _exit(78);
    std::string error = "listened";
    try {
      for (const int fd : OpenListeningSockets("0.0.0.0", "2947")) ::close(fd);
    } catch (const SocketError& e) {
      error = e.what();
    }
    const ssize_t written = ::write(pipeFds[1], error.data(), error.size());
    _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 79);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no network namespace of its own here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said,
            "Bind failed on port \"2947\": Address already in use (error 98); is gpsd or its "
            "socket unit running?");
}

TEST_F(AsioSocketsTest, LinesGoStraightOutAndOnlyWhatTheKernelRefusesIsQueued) {
  auto reader = Connect(4096);
  AsioClientSocket& socket = *Accepted.back();
  std::string sent;
  int line = 0;
  auto sendLine = [&] {
    char text[64];
    std::snprintf(text, sizeof text, "$GPTXT,%08d,a line of a client that stalls*00\r\n", line++);
    socket.Send(text);
    sent += text;
  };
  sendLine();
  EXPECT_EQ(socket.BytesQueued(), 0u);
  // The client reads nothing: once the kernel's buffers are full, the rest waits here.
  while (socket.BytesQueued() < 512 * 1024) sendLine();
  EXPECT_GT(socket.QueueCapacity(), 512u * 1024);

  ASSERT_TRUE(RunUntil(Io, [&] {
    reader->Ended();
    return reader->Received.size() == sent.size();
  }));
  EXPECT_EQ(reader->Received, sent);
  EXPECT_EQ(socket.BytesQueued(), 0u);
  // Once it is out, the queue gives its memory back.
  EXPECT_LE(socket.QueueCapacity(), 16u * 1024);
}

// Clients that connect and send before the loop looks, as a browser asks
// for a page's script and style at once: each socket hands on its own bytes,
// not those of another read in the same pass of the loop.
TEST_F(AsioSocketsTest, WhatEachClientSendsReachesItsOwnSocket) {
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  std::vector<std::string> sent;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(Port));
    ASSERT_TRUE(clients.back()->Started());
    // Loopback: the kernel completes the handshake with the loop idle.
    while (!clients.back()->Connected()) sched_yield();
    sent.push_back("GET /resource-" + std::to_string(i) + std::string(i * 7, 'x') + "\r\n\r\n");
    clients.back()->Send(sent.back());
  }
  std::vector<std::string> received(clients.size());
  Listener->OnSessionAvailable = [this, &received](ListeningSocket& sender, int) {
    const std::size_t i = Accepted.size();
    Accepted.emplace_back(static_cast<AsioClientSocket*>(sender.Accept().release()));
    Accepted.back()->OnDataReceived = [&received, i](ClientSocket&, std::string_view data) {
      received[i].append(data);
    };
  };
  EXPECT_TRUE(RunUntil(Io, [&] {
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (received[i].size() < sent[i].size()) return false;
    return true;
  }));
  EXPECT_EQ(received, sent);
}

TEST_F(AsioSocketsTest, APeerThatLeavesIsReportedOnce) {
  for (const bool reset : {false, true}) {
    auto client = Connect();
    AsioClientSocket& socket = *Accepted.back();
    int closed = 0;
    socket.OnSessionClosed = [&](ClientSocket&, int) { ++closed; };
    client->Close(reset);
    EXPECT_TRUE(RunUntil(Io, [&] { return closed > 0; })) << reset;
    RunUntil(
        Io, [] { return false; }, 50);
    EXPECT_EQ(closed, 1) << reset;
    EXPECT_EQ(socket.PeerAddr(), "127.0.0.1");
    socket.Send("after the close\r\n");  // ignored
    EXPECT_EQ(closed, 1);
  }
}

TEST_F(AsioSocketsTest, APeerThatLeftIsSeenBeforeTheLoopSaysSo) {
  auto quiet = Connect();
  auto talking = Connect();
  talking->Send("?WATCH={\"enable\":true};\n");
  for (const bool reset : {false, true}) {
    auto leaving = Connect();
    AsioClientSocket& socket = *Accepted.back();
    leaving->Close(reset);
    // The loop does not run: nothing has told the socket.
    usleep(20000);
    EXPECT_TRUE(socket.PeerGone()) << (reset ? "reset" : "closed");
  }
  EXPECT_FALSE(Accepted[0]->PeerGone()) << "a quiet client is there";
  EXPECT_FALSE(Accepted[1]->PeerGone()) << "so is one whose input waits";
}

TEST_F(AsioSocketsTest, ASendThatMeetsAResetReleasesTheClientInsideTheSend) {
  auto client = Connect();
  AsioClientSocket& socket = *Accepted.back();
  bool closedInSend = false;
  bool sending = false;
  socket.OnSessionClosed = [&](ClientSocket& sender, int) {
    closedInSend = sending;
    EXPECT_EQ(sender.PeerAddr(), "error");
    EXPECT_EQ(sender.PeerPort(), "error");
  };
  client->Close(true);
  // Without running the loop the socket has not seen the reset yet.
  usleep(20000);
  sending = true;
  socket.Send("one\r\n");
  socket.Send("two\r\n");
  sending = false;
  EXPECT_TRUE(closedInSend);
}

// A client that connects non-blocking has the lines even when the socket
// was closed before it saw its connect complete.
TEST_F(AsioSocketsTest, AGracefulCloseDeliversTheLinesThenTheEnd) {
  for (int i = 0; i < 50; ++i) {
    auto client = Connect();
    Accepted.back()->Send(kLines);
    Accepted.back()->Close(2000);
    ASSERT_TRUE(RunUntil(Io, [&] { return client->Connected(); })) << i;
    EXPECT_EQ(client->ConnectError, 0) << i;
    ASSERT_TRUE(RunUntil(Io, [&] { return client->Ended(); })) << i;
    EXPECT_EQ(client->Received, kLines) << i;
    EXPECT_TRUE(client->Eof) << i;
    EXPECT_FALSE(client->WasReset) << i;
  }
}

// What the client sends meanwhile is dropped; the socket is done when the
// client closes, or when the grace period is over.
TEST_F(AsioSocketsTest, AClosingSocketIsDoneWhenTheClientClosesOrTheGraceIsOver) {
  for (const bool clientCloses : {true, false}) {
    auto client = Connect();
    AsioClientSocket& socket = *Accepted.back();
    int closed = 0;
    socket.OnSessionClosed = [&](ClientSocket&, int) { ++closed; };
    client->Send(std::string(100000, 'x'));
    RunUntil(
        Io, [] { return false; }, 20);
    socket.Send(kLines);
    socket.Close(clientCloses ? 60000 : 300);
    socket.Send("never sent\r\n");
    client->Send(std::string(100000, 'y'));
    ASSERT_TRUE(RunUntil(Io, [&] { return client->Ended(); }));
    EXPECT_EQ(client->Received, kLines);
    EXPECT_FALSE(client->WasReset);
    EXPECT_EQ(closed, 0);
    if (clientCloses) client->Close();
    EXPECT_TRUE(RunUntil(
        Io, [&] { return closed > 0; }, 3000))
        << clientCloses;
    RunUntil(
        Io, [] { return false; }, 50);
    EXPECT_EQ(closed, 1) << clientCloses;
    socket.Close(100);  // once closed, nothing more happens
    RunUntil(
        Io, [] { return false; }, 150);
    EXPECT_EQ(closed, 1) << clientCloses;
  }
}

// At shutdown the socket goes at once, without a reset: the system
// delivers the lines, even with the client's bytes unread.
TEST_F(AsioSocketsTest, ASocketDestroyedWhileClosingLetsTheSystemDeliver) {
  auto client = Connect();
  client->Send("unread by anyone\r\n");
  RunUntil(
      Io, [] { return false; }, 20);
  Accepted.back()->Send(kLines);
  Accepted.back()->Close(2000);
  Accepted.clear();
  ASSERT_TRUE(RunUntil(Io, [&] { return client->Ended(); }));
  EXPECT_EQ(client->Received, kLines);
  EXPECT_FALSE(client->WasReset);
}

TEST_F(AsioSocketsTest, AnAbortStillHandsOverWhatWasSent) {
  auto client = Connect();
  Accepted.back()->Send(kLines);
  Accepted.back()->Abort();
  ASSERT_TRUE(RunUntil(Io, [&] { return client->Ended(); }));
  EXPECT_EQ(client->Received, kLines);
}

TEST(AsioSocketsTimerTest, TicksUntilStoppedAndRestartsFromNow) {
  asio::io_context io;
  AsioTimer timer(io);
  int ticks = 0;
  timer.OnTimer = [&] {
    if (++ticks == 3) timer.Stop();
  };
  timer.Start(5);
  EXPECT_TRUE(timer.IsActive());
  EXPECT_EQ(timer.Interval(), 5u);
  EXPECT_TRUE(RunUntil(io, [&] { return ticks == 3; }));
  RunUntil(
      io, [] { return false; }, 50);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.IsActive());

  timer.Start(10);
  timer.Start(10000);  // a restart replaces the period that ran
  RunUntil(
      io, [] { return false; }, 50);
  EXPECT_EQ(ticks, 3);
  timer.Stop();
}

// A restart keeps the wait already in flight when it ends sooner, and
// checks the due time when it ends: never a tick before the new period is
// over, whether the restart came from outside or from the handler.
TEST(AsioSocketsTimerTest, ARestartCountsFromNowWhateverWaitIsInFlight) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  asio::io_context io;
  AsioTimer timer(io);
  std::vector<Clock::time_point> ticks;
  timer.OnTimer = [&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 1) timer.Start(30);  // the poller's step onto its grid
    if (ticks.size() == 3) timer.Stop();
  };
  timer.Start(10);
  RunUntil(
      io, [] { return false; }, 5);
  const Clock::time_point restarted = Clock::now();
  timer.Start(40);
  EXPECT_TRUE(RunUntil(io, [&] { return ticks.size() == 3; }));
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(ticks[0] - restarted, milliseconds(40));
  EXPECT_GE(ticks[1] - ticks[0], milliseconds(30));
  EXPECT_GE(ticks[2] - ticks[0], milliseconds(60)) << "on the grid of the handler's restart";
  RunUntil(
      io, [] { return false; }, 80);
  EXPECT_EQ(ticks.size(), 3u) << "no tick after a stop, from any wait in flight";
}

TEST(AsioSocketsTimerTest, AFailingHandlerIsReportedAndTheTimerGoesOn) {
  std::vector<std::string> reports;
  SetErrorSink([&](const std::string& text) { reports.push_back(text); });
  asio::io_context io;
  AsioTimer timer(io);
  int ticks = 0;
  timer.OnTimer = [&] {
    ++ticks;
    throw std::runtime_error("Unable to write");
  };
  timer.Start(5);
  EXPECT_TRUE(RunUntil(io, [&] { return ticks == 2; }));
  SetErrorSink({});
  EXPECT_EQ(reports.front(), "Unable to write.");
}

}  // namespace
