// Header-only doubles for driving a TGPSConnector's receive path by hand,
// shared by the fuzz harnesses and the benchmarks: a device that never
// opens and a timer that never fires.
#pragma once

#include "GPSDrv.h"

class TClosedSerialDevice final : public ISerialDevice {
 public:
  bool Open(const std::string&) override { return false; }
  void Close() override {}
  bool ApplyLineSettings(const TLineSettings&) override { return false; }
  bool Purge(bool, bool) override { return false; }
  bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return false; }
  long BytesWaiting() override { return -1; }
  long Read(char*, std::size_t) override { return -1; }
  long Write(const char*, std::size_t) override { return 0; }
};

class TIdleTimer final : public ITimer {
 public:
  void Start(unsigned intervalMs) override { Interval_ = intervalMs; }
  void Stop() override {}
  bool IsActive() const override { return false; }
  unsigned Interval() const override { return Interval_; }

 private:
  unsigned Interval_ = 0;
};
