// The real serial device, counting how often the receiver link looks at it
// and how many bytes it has read: a test knows when a batch has gone
// through, and whether a silent receiver was left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/SerialDevice.h"
#include "platform/TermiosSerialDevice.h"

class CountingDevice final : public interfaces::SerialDevice {
 public:
  // The machine's own serial ports are its console or a modem: a test that
  // would open one fails to, and says so.
  bool Open(const std::string& portName) override {
    if (portName.starts_with("/dev/ttyS")) {
      ConsoleOpenings.push_back(portName);
      return false;
    }
    return Device.Open(portName);
  }
  std::string LastError() const override { return Device.LastError(); }
  bool Gone() override { return Device.Gone(); }
  void Close() override { Device.Close(); }
  bool ApplyLineSettings(const interfaces::LineSettings& settings) override {
    return Device.ApplyLineSettings(settings);
  }
  bool Purge(bool input, bool output) override { return Device.Purge(input, output); }
  long Read(char* buffer, std::size_t size) override {
    ++Looks;
    const long got = Device.Read(buffer, size);
    if (got > 0) BytesRead += static_cast<std::size_t>(got);
    return got;
  }
  long Write(const char* data, std::size_t size) override { return Device.Write(data, size); }

  platform::TermiosSerialDevice Device;
  std::vector<std::string> ConsoleOpenings;
  int Looks = 0;
  std::size_t BytesRead = 0;
};
