// The serial device on a real pseudo-terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/TermiosSerialDevice.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

TEST(TermiosSerialDeviceTest, SecondOpenerIsRefused) {
  PseudoTerminal pty;
  TermiosSerialDevice first;
  TermiosSerialDevice second;
  ASSERT_TRUE(first.Open(pty.SlavePath()));
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_EQ(second.LastError(),
            pty.SlavePath() + ": in use by another program (is another beacon reading it?)");
  first.Close();
  EXPECT_TRUE(second.Open(pty.SlavePath()));
}

TEST(TermiosSerialDeviceTest, LineSettingsReachTheDevice) {
  PseudoTerminal pty;
  // A descriptor opened before the device sees what it sets.
  const int probe = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  TermiosSerialDevice device;
  ASSERT_TRUE(device.Open(pty.SlavePath()));
  // No modem lines on a pty: not a failure either way.
  ASSERT_TRUE(device.ApplyLineSettings({.BaudRate = 4800, .Dtr = false}));
  termios tio{};
  ASSERT_EQ(tcgetattr(probe, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B4800);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

  ASSERT_TRUE(device.ApplyLineSettings({.BaudRate = 9600, .Dtr = false}));
  ASSERT_EQ(tcgetattr(probe, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  close(probe);
}

TEST(TermiosSerialDeviceTest, MissingOrUnsuitableDeviceDoesNotOpen) {
  TempDir dir;
  WriteFileText(dir / "plain", "not a terminal");
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing").string(), (dir / "missing").string() + ": No such file or directory"},
      {(dir / "plain").string(), (dir / "plain").string() + ": not a serial device"},
      {dir.Path().string(), dir.Path().string() + ": Is a directory"},
      {"", ": No such file or directory"},
  };
  for (const auto& [name, error] : cases) {
    TermiosSerialDevice device;
    EXPECT_FALSE(device.Open(name)) << name;
    char buffer[4];
    EXPECT_EQ(device.Read(buffer, sizeof buffer), -1) << name;
    EXPECT_EQ(device.LastError(), error) << name;
  }
}

TEST(TermiosSerialDeviceTest, GoneOnceTheFarEndCloses) {
  PseudoTerminal pty;
  TermiosSerialDevice device;
  ASSERT_TRUE(device.Open(pty.SlavePath()));
  ASSERT_TRUE(device.ApplyLineSettings({}));
  char buffer[16];
  EXPECT_EQ(device.Read(buffer, sizeof buffer), 0) << "nothing there yet";
  EXPECT_FALSE(device.Gone()) << "a line with nothing to read is not gone";
  pty.Write("$GPGGA");
  ASSERT_TRUE(WaitUntil([&] { return device.Read(buffer, sizeof buffer) == 6; }));
  EXPECT_EQ(device.Read(buffer, sizeof buffer), 0) << "nothing more";
  EXPECT_FALSE(device.Gone());
  pty.CloseMaster();
  EXPECT_TRUE(WaitUntil([&] {
    device.Read(buffer, sizeof buffer);
    return device.Gone();
  }));
  EXPECT_EQ(device.LastError().rfind(pty.SlavePath() + ": ", 0), 0u) << device.LastError();
  // Opened anew, it is not gone until it says so.
  PseudoTerminal other;
  ASSERT_TRUE(device.Open(other.SlavePath()));
  EXPECT_FALSE(device.Gone());
}

// A receiver named by its pseudo-terminal goes away, and its number goes to
// somebody's new terminal: that one is never opened, nor written to.
TEST(TermiosSerialDeviceTest, APseudoTerminalOfAnotherUserIsNotReopened) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a terminal to another user needs root";
  PseudoTerminal pty;
  TermiosSerialDevice device;
  ASSERT_TRUE(device.Open(pty.SlavePath()));
  device.Close();
  ASSERT_TRUE(device.Open(pty.SlavePath())) << "the same owner's terminal again";
  device.Close();
  // As login does for the next terminal that gets this number.
  ASSERT_EQ(::chown(pty.SlavePath().c_str(), 65534, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(device.Open(pty.SlavePath()));
  EXPECT_EQ(device.LastError(),
            pty.SlavePath() + ": now another user's terminal; name a stable link to the receiver");
  // A new device that first meets it in that hand takes it as it is.
  TermiosSerialDevice other;
  EXPECT_TRUE(other.Open(pty.SlavePath()));
}

}  // namespace
