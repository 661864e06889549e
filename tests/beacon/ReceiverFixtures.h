// The receiver on a fake clock, with every event it raises written to one
// log; and the serial poller on a scripted device, a fake timer and a fake
// clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beacon/receiver/Receiver.h"
#include "beacon/receiver/SerialPoller.h"
#include "interfaces/InputWatch.h"
#include "interfaces/SerialDevice.h"
#include "support/TestSupport.h"

// A serial device whose answers the test decides; it records every call.
class FakeSerialDevice final : public interfaces::SerialDevice {
 public:
  explicit FakeSerialDevice(FakeClock& clock) : Clock_(clock) {}

  bool Open(const std::string& portName) override {
    OpenedNames.push_back(portName);
    IsOpen = OpenResult;
    return OpenResult;
  }
  std::string LastError() const override {
    return !OpenResult ? "/dev/ttyS0: not there" : GoneResult ? "/dev/ttyS0: hung up" : "";
  }
  bool Gone() override { return IsOpen && GoneResult; }
  void Close() override {
    IsOpen = false;
    ++Closes;
  }
  bool ApplyLineSettings(const interfaces::LineSettings& settings) override {
    Applied.push_back(settings);
    return ApplyResult;
  }
  bool Purge(bool input, bool output) override {
    Purges.push_back({input, output});
    return PurgeResult;
  }
  long Read(char* buffer, std::size_t size) override {
    ReadSizes.push_back(size);
    if (!ReadResult) return -1;
    const std::size_t n = std::min(size, Input.size());
    Input.copy(buffer, n);
    Input.erase(0, n);
    return static_cast<long>(n);
  }
  // Takes at most AcceptPerWrite bytes; every call costs WriteCostMs of the clock.
  long Write(const char* data, std::size_t size) override {
    ++WriteCalls;
    Clock_.AdvanceMs(WriteCostMs);
    if (!AcceptSchedule.empty()) {
      AcceptPerWrite = AcceptSchedule.front();
      AcceptSchedule.pop_front();
    }
    const std::size_t n = std::min(size, AcceptPerWrite);
    Written.append(data, n);
    return static_cast<long>(n);
  }

  bool OpenResult = true;
  bool ApplyResult = true;
  bool PurgeResult = true;
  bool ReadResult = true;
  bool GoneResult = false;
  std::size_t AcceptPerWrite = 1000;
  std::deque<std::size_t> AcceptSchedule;  // per call, before AcceptPerWrite
  std::uint32_t WriteCostMs = 1;

  bool IsOpen = false;
  int Closes = 0;
  int WriteCalls = 0;
  std::string Input;
  std::string Written;
  std::vector<std::string> OpenedNames;
  std::vector<interfaces::LineSettings> Applied;
  std::vector<std::pair<bool, bool>> Purges;
  std::vector<std::size_t> ReadSizes;

 private:
  FakeClock& Clock_;
};

// An input watch that sees input when the test says so.
class FakeInputWatch final : public interfaces::InputWatch {
 public:
  void Arm() override {
    Armed = true;
    ++Arms;
  }
  void Disarm() override { Armed = false; }
  // Input arrived: an armed watch tells once.
  void Fire() {
    if (!Armed) return;
    Armed = false;
    if (OnReadable) OnReadable();
  }
  bool Armed = false;
  int Arms = 0;
};

// The receive path's events as functions a test sets; unset ones do nothing.
struct ReceiverEventFunctions final : posicast::ReceiverEvents {
  void SentenceFramed(const std::string& s) override {
    if (Framed) Framed(s);
  }
  void SentenceRelayed(const std::string& s) override {
    if (Relayed) Relayed(s);
  }
  void SentenceFailedChecksum(const std::string& s) override {
    if (FailedChecksum) FailedChecksum(s);
  }
  void SentenceTaken(const std::string& s, interfaces::UtcTime received) override {
    if (Taken) Taken(s, received);
  }
  void BatchDecoded() override {
    if (Batch) Batch();
  }

  std::function<void(const std::string&)> Framed;
  std::function<void(const std::string&)> Relayed;
  std::function<void(const std::string&)> FailedChecksum;
  std::function<void(const std::string&, interfaces::UtcTime)> Taken;
  std::function<void()> Batch;
};

// Records "debug <sentence>", "sentence <sentence>", "badsum <sentence>"
// and "data" in the order the receiver raises them.
inline void RecordEvents(ReceiverEventFunctions& on, std::vector<std::string>& events) {
  on.Framed = [&events](const std::string& s) { events.push_back("debug " + s); };
  on.Relayed = [&events](const std::string& s) { events.push_back("sentence " + s); };
  on.FailedChecksum = [&events](const std::string& s) { events.push_back("badsum " + s); };
  on.Batch = [&events] { events.push_back("data"); };
}

// The receiver alone: bytes in, events out.
struct ReceiverRig {
  ReceiverRig() { Rx.AddEvents(On); }
  void RecordEvents() { ::RecordEvents(On, Events); }
  void Feed(const std::string& bytes) { Rx.ProcessInput(bytes.data(), bytes.size()); }

  FakeClock Clock;
  posicast::NmeaReceiver Rx{Clock};
  ReceiverEventFunctions On;
  std::vector<std::string> Events;
};

// The serial poller on fakes; it holds them through the interfaces. With
// an input watch it waits for input instead of polling.
struct PollerRig {
  explicit PollerRig(bool watched = false) {
    auto device = std::make_unique<FakeSerialDevice>(Clock);
    auto timer = std::make_unique<FakeTimer>();
    Device = device.get();
    Timer = timer.get();
    std::unique_ptr<FakeInputWatch> watch;
    if (watched) {
      watch = std::make_unique<FakeInputWatch>();
      Watch = watch.get();
    }
    Gps = std::make_unique<posicast::SerialPoller>(std::move(device), std::move(timer), Clock,
                                                   std::move(watch));
    Gps->Receiver().AddEvents(On);
  }

  void RecordEvents() { ::RecordEvents(On, Events); }
  // Bytes as the device would hand them over.
  void Feed(const std::string& bytes) { Gps->Receiver().ProcessInput(bytes.data(), bytes.size()); }

  FakeClock Clock;
  FakeSerialDevice* Device = nullptr;
  FakeTimer* Timer = nullptr;
  FakeInputWatch* Watch = nullptr;
  ReceiverEventFunctions On;
  std::unique_ptr<posicast::SerialPoller> Gps;
  std::vector<std::string> Events;
};
