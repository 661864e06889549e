// The serial poller on a real pseudo-terminal and a real timer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ReceiverFixtures.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/ErrorReport.h"
#include "common/SystemClock.h"
#include "platform/QtTimer.h"
#include "platform/TermiosSerialDevice.h"
#include "support/TestSupport.h"

using namespace common;
using namespace platform;
using namespace posicast;

namespace {

const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

std::unique_ptr<SerialPoller> MakeReceiver(const std::string& portName) {
  auto gps = std::make_unique<SerialPoller>(std::make_unique<TermiosSerialDevice>(),
                                            std::make_unique<QtTimer>(), SystemClock());
  gps->SetPortName(portName);
  gps->SetPollingDelay(10);
  return gps;
}

// What the poller has written to the line so far, as the receiver's end
// reads it: a byte the test writes into the line arrives behind it, so
// nothing is waited for but that byte.
std::string WrittenSoFar(PseudoTerminal& pty) {
  const int line = open(pty.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const bool marked = line >= 0 && write(line, "|", 1) == 1;
  if (line >= 0) close(line);
  if (!marked) {
    ADD_FAILURE() << "cannot write into " << pty.SlavePath();
    return {};
  }
  std::string received;
  if (!WaitUntil([&] {
        received += pty.ReadAvailable();
        return received.ends_with('|');
      })) {
    ADD_FAILURE() << "the mark did not arrive; so far: " << received;
    return received;
  }
  received.pop_back();
  return received;
}

class SerialPollerPtyTest : public testing::Test {
 protected:
  void SetUp() override {
    SetErrorSink([this](const std::string& text) { Reports.push_back(text); });
  }
  void TearDown() override { SetErrorSink({}); }

  PseudoTerminal Pty;
  std::vector<std::string> Reports;
};

TEST_F(SerialPollerPtyTest, OpensSendsTheStartCommandAndDecodes) {
  auto gps = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  EXPECT_EQ(WrittenSoFar(Pty), "AT^SGPSS=1,1\r");

  Pty.Write(Gga);
  EXPECT_TRUE(WaitUntil([&] { return gps->Receiver().Position().PTime == "123519"; }));
  EXPECT_EQ(gps->Receiver().Position().PLat, "48.11730");

  // Opening again changes nothing and sends nothing.
  EXPECT_TRUE(gps->OpenPort());
  EXPECT_EQ(WrittenSoFar(Pty), "");
  EXPECT_TRUE(Reports.empty());
}

// "held": the line's output is stopped, as flow control leaves a UART
// whose receiver holds it off, so the command finds no room (a queue filled
// beforehand would not do: opening purges it).
TEST_F(SerialPollerPtyTest, StartCommandGoesOutAtOnceOrNotAtAll) {
  struct {
    const char* name;
    std::optional<std::string> command;  // none: the poller's default
    bool held;
    std::string received;
  } const cases[] = {
      {"default", std::nullopt, false, "AT^SGPSS=1,1\r"},
      {"replaced", "$PMTK101*32\r", false, "$PMTK101*32\r"},
      {"none", "", false, ""},
      {"held", std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const int line = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0) << c.name;
    if (c.held) {
      ASSERT_EQ(tcflow(line, TCOOFF), 0) << c.name;
    }
    auto gps = MakeReceiver(pty.SlavePath());
    if (c.command) gps->SetStartCommand(*c.command);
    const auto openedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(gps->OpenPort()) << c.name;
    // Waiting for room held the loop up to 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - openedAt, std::chrono::seconds(1)) << c.name;
    if (c.held) {
      ASSERT_EQ(tcflow(line, TCOON), 0) << c.name;
    }
    close(line);
    // Dropped, not queued: nothing follows once the line flows again.
    EXPECT_EQ(WrittenSoFar(pty), c.received) << c.name;
  }
}

TEST_F(SerialPollerPtyTest, LargeBurstArrivesWhole) {
  auto gps = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  std::string burst;
  int n = 0;
  for (; burst.size() < 6000; ++n)
    burst +=
        "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00*7" + std::to_string(n % 10) + "\r\n";
  int sentences = 0;
  ReceiverEventFunctions on;
  on.Framed = [&](const std::string&) { ++sentences; };
  gps->Receiver().AddEvents(on);
  Pty.Write(burst);
  EXPECT_TRUE(WaitUntil([&] { return sentences == n; }));
}

TEST_F(SerialPollerPtyTest, FastLinesTakeAllThatWaitsInOneTick) {
  // 4000 bytes wait: more than InBufSize, less than the terminal's queue.
  // With no CR yet, every byte read stays in RxBuffer.
  const std::string burst = "$" + std::string(3999, 'x');
  const std::pair<LineSpeed, std::size_t> cases[] = {
      {LineSpeed::Bps4800, 2048},
      {LineSpeed::Bps9600, 2048},
      {LineSpeed::Bps19200, 4000},
      {LineSpeed::Bps230400, 4000},
  };
  for (const auto& [baud, expected] : cases) {
    PseudoTerminal pty;
    auto timer = std::make_unique<FakeTimer>();
    SerialPoller gps(std::make_unique<TermiosSerialDevice>(), std::move(timer), SystemClock());
    gps.SetPortName(pty.SlavePath());
    gps.SetBaudRate(baud);
    ASSERT_TRUE(gps.OpenPort());
    const int probe = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    pty.Write(burst);
    ASSERT_TRUE(WaitUntil([&] {
      int waiting = 0;
      return ioctl(probe, FIONREAD, &waiting) == 0 && waiting == 4000;
    }));
    gps.PollTick();
    EXPECT_EQ(gps.Receiver().RxBuffer().size(), expected) << static_cast<int>(baud);
    close(probe);
  }
}

TEST_F(SerialPollerPtyTest, VanishedDeviceReadsNothingQuietly) {
  auto gps = MakeReceiver(Pty.SlavePath());
  struct : SerialPortEvents {
    void PortLost(SerialPoller&, const std::string&) override { Lost = true; }
    void PortReopened(SerialPoller&) override {}
    bool Lost = false;
  } told;
  const bool& lost = told.Lost;
  gps->SetPortEvents(&told);
  ASSERT_TRUE(gps->OpenPort());
  Pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] {
    gps->PollTick();
    return lost;
  }));
  for (int i = 0; i < 100; ++i) gps->PollTick();
  EXPECT_TRUE(gps->IsOpen());
  EXPECT_EQ(gps->Receiver().RxBuffer(), "");
  EXPECT_TRUE(Reports.empty());
}

}  // namespace
