// The receiver on a real pseudo-terminal, polled by a real timer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ErrorReport.h"
#include "QtTimer.h"
#include "SerialPoller.h"
#include "SystemClock.h"
#include "TermiosSerialDevice.h"
#include "TestSupport.h"

using namespace shared;
using namespace posicast;

namespace {

// The latitude 4807.038 means 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173, the
// "48.11730" that the decoding test expects.
const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// The port is still closed on return, so a test can change line settings before it calls OpenPort.
std::unique_ptr<TGPSConnector> MakeReceiver(const std::string& portName) {
  auto gps = std::make_unique<TGPSConnector>(std::make_unique<TermiosSerialDevice>(),
                                             std::make_unique<QtTimer>(), SystemClock());
  gps->SetPortName(portName);
  gps->SetPollingDelay(10);
  return gps;
}

class RealPty : public testing::Test {
 protected:
  void SetUp() override {
    SetErrorSink([this](const std::string& text) { Reports.push_back(text); });
  }
  // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
  void TearDown() override { SetErrorSink({}); }

  TPty Pty;
  std::vector<std::string> Reports;
};

TEST_F(RealPty, OpensSendsTheStartCommandAndDecodes) {
  auto gps = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  std::string fromBeacon;
  // The command may arrive in pieces, so reads are joined until all 13 bytes are there: twelve
  // characters and the CR.
  EXPECT_TRUE(WaitUntil([&] {
    fromBeacon += Pty.ReadAvailable();
    return fromBeacon.size() >= 13;
  }));
  EXPECT_EQ(fromBeacon, "AT^SGPSS=1,1\r");

  Pty.Write(Gga);
  EXPECT_TRUE(WaitUntil([&] { return gps->Receiver().Position().PTime == "123519"; }));
  EXPECT_EQ(gps->Receiver().Position().PLat, "48.11730");

  // Opening again changes nothing and sends nothing.
  EXPECT_TRUE(gps->OpenPort());
  ProcessEventsFor(50);
  EXPECT_EQ(Pty.ReadAvailable(), "");
  EXPECT_TRUE(Reports.empty());
}

TEST_F(RealPty, LargeBurstArrivesWhole) {
  auto gps = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  std::string burst;
  int n = 0;
  // A sentence is 57 bytes with its CR LF, so the loop ends at n = 106 with 6042 bytes. The last
  // checksum digit runs from 0 to 9, so most sums are wrong; the debug event is counted because it
  // is expected for those sentences too.
  for (; burst.size() < 6000; ++n)
    burst +=
        "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00*7" + std::to_string(n % 10) + "\r\n";
  int sentences = 0;
  gps->Receiver().OnDebugOutput = [&](NmeaReceiver&, const std::string&) { ++sentences; };
  Pty.Write(burst);
  EXPECT_TRUE(WaitUntil([&] { return sentences == n; }));
}

TEST_F(RealPty, SecondOpenerIsRefused) {
  auto first = MakeReceiver(Pty.SlavePath());
  auto second = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(first->OpenPort());
  EXPECT_FALSE(second->OpenPort());
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(second->LastError(),
            Pty.SlavePath() + ": in use by another program (is another beacon reading it?)");
  // The refused receiver is used again here: a failed open must not keep it from opening once the
  // port is free.
  first->ClosePort();
  EXPECT_TRUE(second->OpenPort());
}

TEST_F(RealPty, LineSettingsReachTheDevice) {
  // A descriptor opened before the receiver sees what it sets.
  const int probe = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  auto gps = MakeReceiver(Pty.SlavePath());
  gps->SetEnableDTROnOpen(false);  // no modem lines on a pty: not a failure either way
  ASSERT_TRUE(gps->OpenPort());
  termios tio{};
  ASSERT_EQ(tcgetattr(probe, &tio), 0);
  // No baud rate was set before opening, so this is the connector's default.
  EXPECT_EQ(cfgetospeed(&tio), B4800);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

  // A change on an open port must reach the terminal at once, without closing and opening it
  // again.
  gps->SetBaudRate(TBaudRate::br9600);
  ASSERT_EQ(tcgetattr(probe, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  close(probe);
}

TEST_F(RealPty, FastLinesTakeAllThatWaitsInOneTick) {
  // 4000 bytes wait: more than InBufSize, less than the terminal's queue.
  // With no CR yet, every byte read stays in RxBuffer.
  const std::string burst = "$" + std::string(3999, 'x');
  // The second value is what one tick leaves in RxBuffer. At the two lower rates it is 2048, with
  // 1952 bytes still queued; at the two higher ones the tick takes all 4000.
  const std::pair<TBaudRate, std::size_t> cases[] = {
      {TBaudRate::br4800, 2048},
      {TBaudRate::br9600, 2048},
      {TBaudRate::br19200, 4000},
      {TBaudRate::br230400, 4000},
  };
  for (const auto& [baud, expected] : cases) {
    // Each case has its own terminal, so bytes left over by a slow case cannot reach the next. The
    // fake timer leaves PollTick below as the tick that is measured.
    TPty pty;
    auto timer = std::make_unique<TFakeTimer>();
    TGPSConnector gps(std::make_unique<TermiosSerialDevice>(), std::move(timer), SystemClock());
    gps.SetPortName(pty.SlavePath());
    gps.SetBaudRate(baud);
    ASSERT_TRUE(gps.OpenPort());
    const int probe = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    pty.Write(burst);
    // The bytes cross the pty asynchronously, and a tick run too early would find fewer. FIONREAD
    // counts them without taking any from the receiver.
    ASSERT_TRUE(WaitUntil([&] {
      int waiting = 0;
      return ioctl(probe, FIONREAD, &waiting) == 0 && waiting == 4000;
    }));
    gps.PollTick();
    EXPECT_EQ(gps.Receiver().RxBuffer().size(), expected) << static_cast<int>(baud);
    close(probe);
  }
}

TEST_F(RealPty, DeviceIsGoneOnceTheFarEndCloses) {
  TermiosSerialDevice device;
  ASSERT_TRUE(device.Open(Pty.SlavePath()));
  EXPECT_FALSE(device.Gone());
  Pty.Write("$GPGGA");
  char buffer[16];
  ASSERT_TRUE(WaitUntil([&] { return device.BytesWaiting() > 0; }));
  // The buffer has room for 16, but the read must return the six bytes present instead of waiting
  // for more.
  EXPECT_EQ(device.Read(buffer, sizeof buffer), 6);
  EXPECT_FALSE(device.Gone());
  Pty.CloseMaster();
  EXPECT_TRUE(WaitUntil([&] {
    // The count is dropped; the call makes the device look at the line again before Gone is asked.
    device.BytesWaiting();
    return device.Gone();
  }));
  // Searching backwards from position 0 can match only at the start, so this checks the path
  // prefix and leaves the system's wording open.
  EXPECT_EQ(device.LastError().rfind(Pty.SlavePath() + ": ", 0), 0u) << device.LastError();
  // Opened anew, it is not gone until it says so.
  TPty other;
  ASSERT_TRUE(device.Open(other.SlavePath()));
  EXPECT_FALSE(device.Gone());
}

TEST_F(RealPty, VanishedDeviceReadsNothingQuietly) {
  auto gps = MakeReceiver(Pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  Pty.CloseMaster();
  ProcessEventsFor(200);
  // The real timer has already met the hang-up during the wait; these direct ticks show that
  // further polls neither close the port nor report anything.
  for (int i = 0; i < 100; ++i) gps->PollTick();
  EXPECT_TRUE(gps->IsOpen());
  EXPECT_EQ(gps->Receiver().RxBuffer(), "");
  EXPECT_TRUE(Reports.empty());
}

TEST(SerialDevice, MissingOrUnsuitableDeviceDoesNotOpen) {
  TTempDir dir;
  WriteFileText(dir / "plain", "not a terminal");
  // The plain file can be opened, so it takes a separate check to refuse it. COM200 shows that the
  // error names the translated path, not the name that was set.
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing").string(), (dir / "missing").string() + ": No such file or directory"},
      {(dir / "plain").string(), (dir / "plain").string() + ": not a serial device"},
      {dir.Path().string(), dir.Path().string() + ": Is a directory"},
      {"\\\\.\\COM200", "/dev/ttyS199: No such file or directory"},
      {"", ": No such file or directory"},
  };
  for (const auto& [name, error] : cases) {
    auto gps = MakeReceiver(name);
    EXPECT_FALSE(gps->OpenPort()) << name;
    EXPECT_FALSE(gps->IsOpen()) << name;
    EXPECT_EQ(gps->LastError(), error) << name;
  }
}

TEST(SerialDevice, PortNames) {
  // COMn becomes ttyS(n-1), in either case of letters. A name passes through unchanged when it
  // lacks the prefix, has no number, has text after the number, or is COM0, which would give -1.
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"\\\\.\\COM16", "/dev/ttyS15"},
      {"\\\\.\\COM20", "/dev/ttyS19"},
      {"\\\\.\\com2", "/dev/ttyS1"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"\\\\.\\COM0", "\\\\.\\COM0"},
      {"\\\\.\\COM", "\\\\.\\COM"},
      {"\\\\.\\COM1x", "\\\\.\\COM1x"},
      {"COM3", "COM3"},
  };
  for (const auto& [name, path] : cases)
    EXPECT_EQ(TermiosSerialDevice::DevicePath(name), path) << name;
}

}  // namespace
