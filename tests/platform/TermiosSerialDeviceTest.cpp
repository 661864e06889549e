// The serial device on a real pseudo-terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "TermiosSerialDevice.h"
#include "TestSupport.h"

using namespace shared;

namespace {

TEST(TermiosSerialDevice, SecondOpenerIsRefused) {
  TPty pty;
  TermiosSerialDevice first;
  TermiosSerialDevice second;
  ASSERT_TRUE(first.Open(pty.SlavePath()));
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  first.Close();
  EXPECT_TRUE(second.Open(pty.SlavePath()));
}

TEST(TermiosSerialDevice, LineSettingsReachTheDevice) {
  TPty pty;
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

TEST(TermiosSerialDevice, MissingOrUnsuitableDeviceDoesNotOpen) {
  TTempDir dir;
  WriteFileText(dir / "plain", "not a terminal");
  for (const std::string& name :
       {(dir / "missing").string(), (dir / "plain").string(), dir.Path().string(),
        std::string("\\\\.\\COM200"), std::string()}) {
    TermiosSerialDevice device;
    EXPECT_FALSE(device.Open(name)) << name;
    EXPECT_EQ(device.BytesWaiting(), -1) << name;
  }
}

TEST(TermiosSerialDevice, PortNames) {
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
