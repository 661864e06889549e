// A receiver component on a scripted serial device, a fake timer and a
// fake clock, with every event it raises written to one log.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "GPSDrv.h"
#include "TestSupport.h"

// A serial device whose answers the test decides; it records every call.
class TFakeSerialDevice final : public ISerialDevice {
 public:
  explicit TFakeSerialDevice(TFakeClock& clock) : Clock_(clock) {}

  bool Open(const std::string& portName) override {
    OpenedNames.push_back(portName);
    IsOpen = OpenResult;
    return OpenResult;
  }
  void Close() override {
    IsOpen = false;
    ++Closes;
  }
  bool ApplyLineSettings(const TLineSettings& settings) override {
    Applied.push_back(settings);
    return ApplyResult;
  }
  bool Purge(bool input, bool output) override {
    Purges.push_back({input, output});
    return PurgeResult;
  }
  bool SetQueueSizes(std::uint32_t inSize, std::uint32_t outSize) override {
    QueueSizes.push_back({inSize, outSize});
    return QueueResult;
  }
  long BytesWaiting() override { return WaitingResult >= 0 ? static_cast<long>(Input.size()) : -1; }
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
  bool QueueResult = true;
  int WaitingResult = 0;  // negative: the count fails
  bool ReadResult = true;
  std::size_t AcceptPerWrite = 1000;
  std::deque<std::size_t> AcceptSchedule;  // per call, before AcceptPerWrite
  std::uint32_t WriteCostMs = 1;

  bool IsOpen = false;
  int Closes = 0;
  int WriteCalls = 0;
  std::string Input;
  std::string Written;
  std::vector<std::string> OpenedNames;
  std::vector<TLineSettings> Applied;
  std::vector<std::pair<bool, bool>> Purges;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> QueueSizes;
  std::vector<std::size_t> ReadSizes;

 private:
  TFakeClock& Clock_;
};

// Owns the fakes; the component holds them through the interfaces.
struct TFakeReceiver {
  TFakeReceiver() {
    auto device = std::make_unique<TFakeSerialDevice>(Clock);
    auto timer = std::make_unique<TFakeTimer>();
    Device = device.get();
    Timer = timer.get();
    Gps = std::make_unique<TGPSConnector>(std::move(device), std::move(timer), Clock);
  }

  // Records "debug <sentence>", "sentence <sentence>", "badsum <sentence>"
  // and "data".
  void RecordEvents() {
    Gps->OnDebugOutput = [this](TGPSConnector&, const std::string& s) {
      Events.push_back("debug " + s);
    };
    Gps->OnNewGpsSentence = [this](TGPSConnector&, const std::string& s) {
      Events.push_back("sentence " + s);
    };
    Gps->OnBadChecksum = [this](TGPSConnector&, const std::string& s) {
      Events.push_back("badsum " + s);
    };
    Gps->OnNewGpsData = [this](TGPSConnector&) { Events.push_back("data"); };
  }

  void Feed(const std::string& bytes) { Gps->ProcessInput(bytes.data(), bytes.size()); }

  TFakeClock Clock;
  TFakeSerialDevice* Device = nullptr;
  TFakeTimer* Timer = nullptr;
  std::unique_ptr<TGPSConnector> Gps;
  std::vector<std::string> Events;
};
