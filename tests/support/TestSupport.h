// Helpers shared by the tests: waiting on the event loop, injected time,
// temporary directories, pseudo-terminals and a loopback TCP client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QString>
class QTcpServer;
class QTcpSocket;

#include "interfaces/Clock.h"
#include "interfaces/Timer.h"

// Runs the Qt event loop until pred holds or timeoutMs passes; the result of pred.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Runs the Qt event loop for ms milliseconds.
void ProcessEventsFor(int ms);
// Lets ms milliseconds pass where the time is part of the scenario (a
// measuring window, a client that comes back late, a fault that lasts);
// never to wait for something to happen: WaitUntil that instead.
void SleepFor(int ms);

// The pixels a widget draws.
QImage Drawn(QWidget& widget);
// The pixels a label of the same font and size would draw for text if it
// took no text for markup.
QImage DrawnAsPlainText(const QLabel& like, const QString& text);

class FakeClock final : public interfaces::Clock {
 public:
  interfaces::LocalTime Now() const override { return Now_; }
  interfaces::UtcTime Utc() const override { return Utc_; }
  interfaces::SteadyTime Steady() const override { return Steady_; }
  // Sets the wall clock alone, as a person or NTP does.
  void SetNow(interfaces::LocalTime now) { Now_ = now; }
  void SetSteady(interfaces::SteadyTime steady) { Steady_ = steady; }
  // Time passes: every clock moves forward.
  void AdvanceMs(std::uint32_t ms) {
    const std::chrono::milliseconds step(ms);
    Now_ += step;
    Utc_ += step;
    Steady_ += step;
  }

 private:
  // 2023-03-15 12:00:00 local, an hour ahead of UTC.
  interfaces::LocalTime Now_ = interfaces::LocalTime(std::chrono::milliseconds(1678881600000));
  interfaces::UtcTime Utc_ = interfaces::UtcTime(std::chrono::milliseconds(1678878000000));
  interfaces::SteadyTime Steady_ = interfaces::SteadyTime(std::chrono::hours(1000));
};

// A steady time ms after the steady clock's start, and back.
inline interfaces::SteadyTime At(long long ms) {
  return interfaces::SteadyTime(std::chrono::milliseconds(ms));
}
inline long long MsAt(interfaces::SteadyTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A timer that only fires when the test says so.
class FakeTimer final : public interfaces::Timer {
 public:
  void Start(unsigned intervalMs) override {
    Active_ = true;
    Interval_ = intervalMs;
    ++Starts;
  }
  void Stop() override { Active_ = false; }
  bool IsActive() const override { return Active_; }
  unsigned Interval() const override { return Interval_; }
  void Fire() {
    if (OnTimer) OnTimer();
  }
  int Starts = 0;

 private:
  bool Active_ = false;
  unsigned Interval_ = 0;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }
  std::filesystem::path operator/(const std::string& name) const { return Path_ / name; }

 private:
  std::filesystem::path Path_;
};

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// A pseudo-terminal pair: the test writes receiver data into Master, the
// code under test opens SlavePath like a serial device.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int Master() const { return Master_; }
  const std::string& SlavePath() const { return SlavePath_; }
  void Write(const std::string& bytes);
  // Whatever the other side wrote so far (non-blocking).
  std::string ReadAvailable();
  void CloseMaster();

 private:
  int Master_ = -1;
  int Slave_ = -1;  // held open so the pair survives until the device is opened
  std::string SlavePath_;
};

// The tests' one TCP client: it connects non-blocking to loopback, as the
// event loop clients of the field do, and its waits block the test while
// pumping Qt events, so that a server in this process goes on serving.
class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // receiveBuffer > 0 shrinks the socket's receive buffer before connecting,
  // so that a client that never reads stalls its sender soon.
  bool Connect(std::uint16_t port, int receiveBuffer = 0);
  // host: an IPv4 or IPv6 literal.
  bool Connect(std::uint16_t port, const std::string& host, int receiveBuffer = 0);
  // Starts a connect and returns at once; FinishConnect waits for it.
  bool StartConnect(std::uint16_t port, int receiveBuffer = 0,
                    const std::string& host = "127.0.0.1");
  bool FinishConnect(int timeoutMs = 5000);
  // What the finished connect reported (SO_ERROR): 0 for a connection made,
  // -1 before FinishConnect. Event-loop clients give up on anything else.
  int ConnectError() const { return ConnectError_; }
  int Fd() const { return Fd_; }
  // Sends all of bytes, waiting while the socket is full.
  void Send(const std::string& bytes);
  // As much of bytes as the socket takes now.
  std::size_t SendSome(const std::string& bytes);
  // abortive: a reset instead of an orderly close.
  void Close(bool abortive = false);
  // Reads what has arrived; true while the connection is open.
  bool Poll();
  // Waits until the received text holds at least `count` CR LF line ends,
  // or the peer closed, or the timeout passed; true when the count is reached.
  bool WaitForLines(std::size_t count, int timeoutMs = 5000);
  bool WaitForText(const std::string& needle, int timeoutMs = 5000);
  // Waits for the peer to close (or reset) the connection.
  bool WaitForClose(int timeoutMs = 5000);
  // Everything received so far.
  const std::string& Received() const { return Received_; }
  // Received text cut at CR LF, without the line ends; a tail without CR LF is left out.
  std::vector<std::string> Lines() const;
  bool PeerClosed() const { return PeerClosed_; }
  bool WasReset() const { return WasReset_; }

 private:
  int Fd_ = -1;
  std::string Received_;
  bool PeerClosed_ = false;
  bool WasReset_ = false;
  int ConnectError_ = -1;
};

// A beacon stand-in on loopback: accepts clients and writes to the latest.
class LineServer {
 public:
  // address: an IPv4 or IPv6 literal.
  explicit LineServer(const std::string& address = "127.0.0.1");
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;
  std::string Port() const;
  bool WaitForClients(std::size_t count);
  void Send(const std::string& bytes);
  void CloseClient();

 private:
  std::unique_ptr<QTcpServer> Server_;
  std::vector<QTcpSocket*> Clients_;
};

// A free TCP port on loopback at the moment of the call.
std::uint16_t FreeTcpPort();

// A window's child widget by its object name, as a user's eye finds it by
// what it shows; fails the test where it is missing.
template <class Widget = QLabel>
Widget* Child(const QObject& window, const char* name) {
  auto* child = window.findChild<Widget*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << "no child named " << name;
  return child;
}
