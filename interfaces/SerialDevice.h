// The serial line a receiver is plugged into.
//
// REQUIRES: no call waits for the line; failures are reported through the
// results, never thrown. Read, Write and the line
// calls fail while the device is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace interfaces {

// What the poller asks of a serial line: the equivalent of the DCB.
struct LineSettings {
  std::uint32_t BaudRate = 4800;
  bool Dtr = true;
  // 8 data bits, no parity, one stop bit and no flow control are fixed.
  bool operator==(const LineSettings&) const = default;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Read/write, and not shared with any other opener.
  virtual bool Open(const std::string& portName) = 0;
  // Why the last Open failed, or why the device is gone, for a person to
  // read: the device and the system's reason, as in "/dev/ttyUSB0: No such
  // file or directory", or that another program holds it. Empty after a
  // successful Open until the device goes.
  virtual std::string LastError() const = 0;
  // True once a read has found that the open device went away (hung up,
  // unplugged, removed, end of file): nothing will ever be read from it
  // again. Costs no system call.
  virtual bool Gone() = 0;
  virtual void Close() = 0;
  virtual bool ApplyLineSettings(const LineSettings& settings) = 0;
  virtual bool Purge(bool input, bool output) = 0;
  // Never blocks; the number of bytes read (0 when none waits, or at the
  // end of the device), or -1 on failure.
  virtual long Read(char* buffer, std::size_t size) = 0;
  // Never blocks: takes what the line has room for now; the number of bytes
  // written (0 when none).
  virtual long Write(const char* data, std::size_t size) = 0;
};

}  // namespace interfaces
