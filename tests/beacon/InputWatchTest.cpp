// The receiver link on a real pseudo-terminal with each event loop's own
// timer and input watch: a receiver that says nothing costs no reads.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "ReceiverFixtures.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/SystemClock.h"
#include "platform/AsioInputWatch.h"
#include "platform/AsioTimer.h"
#include "platform/QtInputWatch.h"
#include "platform/QtTimer.h"
#include "support/AsioRun.h"
#include "support/CountingDevice.h"
#include "support/TestSupport.h"

using namespace interfaces;
using namespace common;
using namespace platform;
using namespace posicast;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

struct QtLoop {
  std::unique_ptr<Timer> NewTimer() { return std::make_unique<QtTimer>(); }
  std::unique_ptr<InputWatch> NewWatch(CountingDevice& device) {
    return std::make_unique<QtInputWatch>([&device] { return device.Device.Descriptor(); });
  }
  bool RunUntil(const std::function<bool()>& done, int ms) { return WaitUntil(done, ms); }
  void RunFor(int ms) { ProcessEventsFor(ms); }
};

struct AsioLoop {
  std::unique_ptr<Timer> NewTimer() { return std::make_unique<AsioTimer>(Io); }
  std::unique_ptr<InputWatch> NewWatch(CountingDevice& device) {
    return std::make_unique<AsioInputWatch>(Io, [&device] { return device.Device.Descriptor(); });
  }
  bool RunUntil(const std::function<bool()>& done, int ms) { return RunIoUntil(Io, done, ms); }
  void RunFor(int ms) { RunIoFor(Io, ms); }
  asio::io_context Io;
};

template <class Loop>
class InputWatchTest : public testing::Test {
 protected:
  InputWatchTest() {
    auto device = std::make_unique<CountingDevice>();
    Device = device.get();
    Gps = std::make_unique<SerialPoller>(std::move(device), Events.NewTimer(), SystemClock(),
                                         Events.NewWatch(*Device));
    Gps->SetPortName(Pty.SlavePath());
  }

  Loop Events;
  PseudoTerminal Pty;
  CountingDevice* Device = nullptr;
  std::unique_ptr<SerialPoller> Gps;
};

using Loops = testing::Types<QtLoop, AsioLoop>;
TYPED_TEST_SUITE(InputWatchTest, Loops);

TYPED_TEST(InputWatchTest, LooksAtTheDeviceOnlyWhileItDelivers) {
  ASSERT_TRUE(this->Gps->OpenPort());
  this->Events.RunFor(600);
  EXPECT_EQ(this->Device->Looks, 0) << "a silent receiver was looked at";

  this->Pty.Write(kGga);
  ASSERT_TRUE(this->Events.RunUntil(
      [&] { return this->Gps->Receiver().Position().PTime == "123519"; }, 2000));
  // One more tick finds nothing; after it the link waits again.
  this->Events.RunFor(300);
  const int afterBurst = this->Device->Looks;
  EXPECT_LE(afterBurst, 3);
  this->Events.RunFor(600);
  EXPECT_EQ(this->Device->Looks, afterBurst);

  // It wakes for the next sentence, and does not miss input that came
  // while it was not waiting.
  this->Pty.Write(kGga.substr(0, 20));
  this->Pty.Write(kGga.substr(20));
  ASSERT_TRUE(this->Events.RunUntil([&] { return this->Gps->Receiver().RxBuffer() == "\n"; }, 2000))
      << this->Gps->Receiver().RxBuffer();
}

TYPED_TEST(InputWatchTest, RawModeRelaysEachSentenceWithoutATick) {
  this->Gps->SetPollingDelay(10000);  // no tick could come within the test
  this->Gps->Receiver().SetRawMode(true);
  std::vector<std::string> relayed;
  ReceiverEventFunctions on;
  on.Relayed = [&](const std::string& s) { relayed.push_back(s); };
  this->Gps->Receiver().AddEvents(on);
  ASSERT_TRUE(this->Gps->OpenPort());
  for (int i = 0; i < 3; ++i) {
    this->Pty.Write(kGga);
    ASSERT_TRUE(this->Events.RunUntil([&] { return relayed.size() == std::size_t(i + 1); }, 2000))
        << i;
  }
  EXPECT_EQ(relayed.back(), kGga.substr(0, kGga.size() - 1));
}

// Once the other end is gone the device is readable for ever: the link
// looks once a tick, not in a loop.
TYPED_TEST(InputWatchTest, ADeviceThatHungUpIsLookedAtOnceATick) {
  for (const bool raw : {false, true}) {
    PseudoTerminal pty;
    this->Gps->ClosePort();
    this->Gps->SetPortName(pty.SlavePath());
    this->Gps->Receiver().SetRawMode(raw);
    ASSERT_TRUE(this->Gps->OpenPort());
    pty.CloseMaster();
    this->Events.RunFor(100);
    const int before = this->Device->Looks;
    this->Events.RunFor(500);
    // Five ticks of 100 ms, each looking at most twice (watch and tick).
    EXPECT_LE(this->Device->Looks - before, 12) << raw;
    EXPECT_TRUE(this->Gps->IsOpen());
  }
}

}  // namespace
