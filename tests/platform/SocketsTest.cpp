// The display's client socket and the names of ports and hosts.
#include <gtest/gtest.h>

#include <QEventLoop>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/QtClientConnection.h"
#include "platform/QtSockets.h"
#include "platform/TcpEndpoints.h"
#include "platform/TcpPort.h"
#include "support/TestSupport.h"

using namespace interfaces;
using namespace platform;

namespace {

// The socket under the link, on its own: states in order, and every byte
// that came before the peer closed offered before the close.
TEST(SocketsQtClientConnectionTest, StatesAndBytesBeforeTheClose) {
  LineServer server;
  QtClientConnection connection;
  std::vector<std::string> events;
  std::string received;
  connection.OnChangeState = [&](SocketState, SocketState newState) {
    events.push_back(std::to_string(static_cast<int>(newState)) + " after " +
                     std::to_string(received.size()));
  };
  // A slow reader: far less per notification than is waiting.
  connection.OnDataAvailable = [&] {
    char buffer[100];
    const int count = connection.Receive(buffer, sizeof buffer);
    if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
  };
  connection.SetAddr("127.0.0.1");
  connection.SetPort(server.Port());
  connection.Connect();
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_TRUE(WaitUntil([&] { return connection.State() == SocketState::Connected; }));
  const std::string data(5000, 'd');
  server.Send(data);
  server.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return connection.State() == SocketState::Closed; }));
  EXPECT_EQ(received.size(), data.size());
  // Opened, Connecting, Connected, then Closed once all was read.
  EXPECT_EQ(events,
            (std::vector<std::string>{"0 after 0", "1 after 0", "2 after 0", "3 after 5000"}));
}

TEST(SocketsQtClientConnectionTest, RefusedAttemptEndsClosedWithoutError) {
  QtClientConnection connection;
  std::vector<SocketState> states;
  connection.OnChangeState = [&](SocketState, SocketState newState) { states.push_back(newState); };
  connection.SetAddr("127.0.0.1");
  connection.SetPort(std::to_string(FreeTcpPort()));
  EXPECT_NO_THROW(connection.Connect());
  EXPECT_TRUE(WaitUntil([&] { return connection.State() == SocketState::Closed; }));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), SocketState::Opened);
  EXPECT_EQ(states.back(), SocketState::Closed);
}

// A handler that opens an error box runs the box's loop inside the socket's
// read; there the peer may leave and the server dispose of the socket. The
// read must not touch it after the handler returns.
TEST(SocketsQtClientSocketTest, SocketDisposedWhileItsHandlerWaitsIsNotReadAgain) {
  QtListeningSocket listener;
  listener.Listen("127.0.0.1", "0");
  std::unique_ptr<ClientSocket> accepted;
  QEventLoop* box = nullptr;
  int handled = 0;
  bool disposed = false;
  listener.OnSessionAvailable = [&](ListeningSocket&, int) {
    accepted = listener.Accept();
    accepted->OnDataReceived = [&](ClientSocket&, std::string_view) {
      ++handled;
      QEventLoop loop;
      box = &loop;
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      loop.exec();
      box = nullptr;
    };
    accepted->OnSessionClosed = [&](ClientSocket&, int) {
      listener.DisposeLater(std::move(accepted));
      disposed = true;
      // The box is closed a moment later, once the disposal has happened.
      if (box != nullptr) QTimer::singleShot(200, box, &QEventLoop::quit);
    };
  };
  TestClient client;
  ASSERT_TRUE(client.Connect(listener.LocalPort()));
  client.Send("?WATCH={\"json\":1e400};");
  client.Close();
  ASSERT_TRUE(WaitUntil([&] { return disposed && box == nullptr; }));
  EXPECT_EQ(handled, 1);
}

// A port that another program holds: the error says who, as far as its
// first words tell.
TEST(SocketsListenTest, APortHeldElsewhereNamesItsHolder) {
  const struct {
    const char* What;
    std::string Greeting;  // empty: accepts and says nothing
    std::string Said;
  } cases[] = {
      {"beacon", "101 Posicast 0.92   ready.\r\n", "; another Posicast beacon holds it"},
      {"raw beacon", "$PZVEX,101,Posicast 0.92   ready\r\n", "; another Posicast beacon holds it"},
      {"gpsd", "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3}\r\n",
       "; gpsd holds it"},
      {"silent", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<int> held = OpenListeningSockets("127.0.0.1", "0");
    ASSERT_EQ(held.size(), 1u);
    const std::uint16_t port = BoundPort(held[0]);
    std::thread holder([&] {
      pollfd waiting{held[0], POLLIN, 0};
      if (::poll(&waiting, 1, 5000) != 1) return;
      const int client = ::accept(held[0], nullptr, nullptr);
      if (client < 0) return;
      if (!c.Greeting.empty() && ::send(client, c.Greeting.data(), c.Greeting.size(), 0) < 0)
        ADD_FAILURE() << "greeting not sent";
      // Held open until the prober has read.
      char byte;
      pollfd gone{client, POLLIN, 0};
      ::poll(&gone, 1, 5000);
      static_cast<void>(::recv(client, &byte, 1, 0));
      ::close(client);
    });
    std::string error;
    try {
      for (const int fd : OpenListeningSockets("127.0.0.1", std::to_string(port))) ::close(fd);
    } catch (const SocketError& e) {
      error = e.what();
    }
    holder.join();
    ::close(held[0]);
    const std::string start =
        "Bind failed on port \"" + std::to_string(port) + "\": Address already in use (error 98)";
    EXPECT_EQ(error.substr(0, start.size()), start);
    if (c.Said.empty())
      EXPECT_EQ(error, start);
    else
      EXPECT_EQ(error.substr(start.size(), c.Said.size()), c.Said) << error;
  }
}

TEST(SocketsNameResolutionTest, PortsAndHosts) {
  const struct {
    const char* Port;
    int Expected;  // -1: throws
  } ports[] = {{"2947", 2947}, {"gpsd", 2947},          {"1", 1}, {"65535", 65535}, {"0", -1},
               {"65536", -1},  {"no-such-service", -1}, {"", -1}, {" 2947", -1}};
  for (const auto& p : ports) {
    SCOPED_TRACE(p.Port);
    if (p.Expected < 0)
      EXPECT_THROW(ResolveTcpPort(p.Port), std::runtime_error);
    else
      EXPECT_EQ(ResolveTcpPort(p.Port), p.Expected);
  }
}

TEST(SocketsTcpPortTest, NumbersAndServiceNames) {
  const struct {
    const char* Text;
    bool IsNumber;
    int Port;  // -1: none
  } cases[] = {
      {"2947", true, 2947},   {"gpsd", false, 2947},
      {"0", true, 0},         {"00080", true, 80},
      {"65535", true, 65535}, {"65536", true, -1},
      {"123456", true, -1},   {"no-such-service", false, -1},
      {"", false, -1},        {" 2947", false, -1},
      {"-1", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TcpPortName name = LookUpTcpPort(c.Text);
    EXPECT_EQ(name.IsNumber, c.IsNumber);
    EXPECT_EQ(name.Port.has_value(), c.Port >= 0);
    EXPECT_EQ(name.Port.value_or(0), c.Port >= 0 ? c.Port : 0);
  }
}

}  // namespace
