// RTS and DTR of the receiver's line as the receiver link opens it.
//
// A pseudo-terminal has no modem lines, so this program gives one a pair:
// it takes the process's ioctl calls, answers those for the lines of that
// one device from an emulated register, and passes every other call on.
// The register starts with both lines raised, as Linux leaves them after
// opening a serial port, and remembers every state it passes through. The
// rest (the device, its terminal settings, the start command) is real.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <vector>

#include "beacon/receiver/SerialPoller.h"
#include "common/SystemClock.h"
#include "platform/TermiosSerialDevice.h"
#include "support/TestSupport.h"

namespace {

struct LineChange {
  int Lines;           // TIOCM_DTR and TIOCM_RTS after the change
  int BytesOnTheLine;  // what the link had written to the receiver by then
};

struct EmulatedLines {
  dev_t Device = 0;  // 0: nothing emulated
  int Master = -1;
  int Lines = 0;
  std::vector<LineChange> Changes;
};

EmulatedLines Emulated;

using Ioctl = int (*)(int, unsigned long, ...);

Ioctl RealIoctl() {
  static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return real;
}

bool IsEmulated(int fd) {
  struct stat st {};
  return Emulated.Device != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == Emulated.Device;
}

// Emulates the lines of the pty whose master the test holds; both raised.
void EmulateLinesOf(const PseudoTerminal& pty) {
  struct stat st {};
  ASSERT_EQ(stat(pty.SlavePath().c_str(), &st), 0);
  Emulated = {st.st_rdev, pty.Master(), TIOCM_DTR | TIOCM_RTS, {}};
}

void StopEmulating() {
  Emulated = {};
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const bool modemRequest =
      request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
  if (!modemRequest || !IsEmulated(fd)) return RealIoctl()(fd, request, arg);
  int* bits = static_cast<int*>(arg);
  if (request == TIOCMGET) {
    *bits = Emulated.Lines;
    return 0;
  }
  const int lines = request == TIOCMSET   ? *bits
                    : request == TIOCMBIS ? Emulated.Lines | *bits
                                          : Emulated.Lines & ~*bits;
  int written = 0;
  RealIoctl()(Emulated.Master, FIONREAD, &written);
  Emulated.Lines = lines & (TIOCM_DTR | TIOCM_RTS);
  Emulated.Changes.push_back({Emulated.Lines, written});
  return 0;
}

namespace {

using namespace common;
using namespace platform;
using namespace posicast;

std::unique_ptr<SerialPoller> MakeReceiver(const std::string& portName) {
  auto gps = std::make_unique<SerialPoller>(std::make_unique<TermiosSerialDevice>(),
                                            std::make_unique<FakeTimer>(), SystemClock());
  gps->SetPortName(portName);
  return gps;
}

class ModemLinesTest : public testing::Test {
 protected:
  void TearDown() override { StopEmulating(); }
};

TEST_F(ModemLinesTest, RtsDropsAtOnceAndDtrFollowsTheSettingWithoutAPulse) {
  for (const bool dtr : {true, false}) {
    PseudoTerminal pty;
    EmulateLinesOf(pty);
    auto gps = MakeReceiver(pty.SlavePath());
    gps->SetEnableDTROnOpen(dtr);
    ASSERT_TRUE(gps->OpenPort()) << "dtr " << dtr;
    const int wanted = dtr ? TIOCM_DTR : 0;
    EXPECT_EQ(Emulated.Lines, wanted) << "dtr " << dtr;
    ASSERT_FALSE(Emulated.Changes.empty()) << "dtr " << dtr;
    EXPECT_EQ(Emulated.Changes.front().Lines & TIOCM_RTS, 0) << "RTS comes down first";
    EXPECT_EQ(Emulated.Changes.front().BytesOnTheLine, 0) << "before the start command";
    for (const LineChange& change : Emulated.Changes) {
      EXPECT_EQ(change.Lines & TIOCM_RTS, 0) << "RTS never rises again; dtr " << dtr;
      if (dtr) {
        EXPECT_NE(change.Lines & TIOCM_DTR, 0) << "DTR never drops";
      }
    }

    // A new speed while open leaves both lines where they are.
    const std::size_t changes = Emulated.Changes.size();
    gps->SetBaudRate(LineSpeed::Bps9600);
    EXPECT_EQ(Emulated.Changes.size(), changes) << "dtr " << dtr;
    EXPECT_EQ(Emulated.Lines, wanted) << "dtr " << dtr;
  }
}

TEST_F(ModemLinesTest, ClosingLeavesTheLinesAsSet) {
  PseudoTerminal pty;
  EmulateLinesOf(pty);
  auto gps = MakeReceiver(pty.SlavePath());
  ASSERT_TRUE(gps->OpenPort());
  gps->ClosePort();
  // The master reads the terminal settings of its slave.
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & HUPCL, 0u) << "no hang-up on close";

  // Opening again raises both lines once more; RTS comes down again.
  Emulated.Lines = TIOCM_DTR | TIOCM_RTS;
  ASSERT_TRUE(gps->OpenPort());
  EXPECT_EQ(Emulated.Lines, TIOCM_DTR);
}

}  // namespace
