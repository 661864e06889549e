// The receiver link on a real pseudo-terminal with each event loop's own
// timer and input watch: a receiver that says nothing costs no reads.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "AsioInputWatch.h"
#include "AsioTimer.h"
#include "QtInputWatch.h"
#include "QtTimer.h"
#include "SerialPoller.h"
#include "SystemClock.h"
#include "TermiosSerialDevice.h"
#include "TestSupport.h"

using namespace shared;
using namespace posicast;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// The real device, counting how often the link looks at it.
class TCountingDevice final : public ISerialDevice {
 public:
  bool Open(const std::string& portName) override { return Device.Open(portName); }
  std::string LastError() const override { return Device.LastError(); }
  bool Gone() override { return Device.Gone(); }
  void Close() override { Device.Close(); }
  bool ApplyLineSettings(const TLineSettings& settings) override {
    return Device.ApplyLineSettings(settings);
  }
  bool Purge(bool input, bool output) override { return Device.Purge(input, output); }
  long BytesWaiting() override {
    ++Looks;
    return Device.BytesWaiting();
  }
  long Read(char* buffer, std::size_t size) override { return Device.Read(buffer, size); }
  long Write(const char* data, std::size_t size) override { return Device.Write(data, size); }

  TermiosSerialDevice Device;
  int Looks = 0;
};

struct QtLoop {
  std::unique_ptr<ITimer> NewTimer() { return std::make_unique<QtTimer>(); }
  std::unique_ptr<IInputWatch> NewWatch(TCountingDevice& device) {
    return std::make_unique<QtInputWatch>([&device] { return device.Device.Descriptor(); });
  }
  bool RunUntil(const std::function<bool()>& done, int ms) { return WaitUntil(done, ms); }
  void RunFor(int ms) { ProcessEventsFor(ms); }
};

struct AsioLoop {
  std::unique_ptr<ITimer> NewTimer() { return std::make_unique<AsioTimer>(Io); }
  std::unique_ptr<IInputWatch> NewWatch(TCountingDevice& device) {
    return std::make_unique<AsioInputWatch>(Io, [&device] { return device.Device.Descriptor(); });
  }
  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Io.restart();
      Io.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void RunFor(int ms) {
    Io.restart();
    Io.run_for(std::chrono::milliseconds(ms));
  }
  asio::io_context Io;
};

template <class Loop>
class WatchedReceiver : public testing::Test {
 protected:
  WatchedReceiver() {
    auto device = std::make_unique<TCountingDevice>();
    Device = device.get();
    Gps = std::make_unique<TGPSConnector>(std::move(device), Events.NewTimer(), SystemClock(),
                                          Events.NewWatch(*Device));
    Gps->SetPortName(Pty.SlavePath());
  }

  Loop Events;
  TPty Pty;
  TCountingDevice* Device = nullptr;
  std::unique_ptr<TGPSConnector> Gps;
};

using Loops = testing::Types<QtLoop, AsioLoop>;
TYPED_TEST_SUITE(WatchedReceiver, Loops);

TYPED_TEST(WatchedReceiver, LooksAtTheDeviceOnlyWhileItDelivers) {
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

TYPED_TEST(WatchedReceiver, RawModeRelaysEachSentenceWithoutATick) {
  this->Gps->SetPollingDelay(10000);  // no tick could come within the test
  this->Gps->Receiver().SetRawMode(true);
  std::vector<std::string> relayed;
  this->Gps->Receiver().OnNewGpsSentence = [&](NmeaReceiver&, const std::string& s) {
    relayed.push_back(s);
  };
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
TYPED_TEST(WatchedReceiver, ADeviceThatHungUpIsLookedAtOnceATick) {
  for (const bool raw : {false, true}) {
    TPty pty;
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
