// The serial device on POSIX termios.
//
// QSerialPort is not used: once the far end of a pseudo-terminal goes away
// it raises its error signal continuously and keeps the event loop busy,
// and its buffered writes go on after the caller has given up. Plain termios
// polled by the receiver's timer has neither problem.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "interfaces/SerialDevice.h"

namespace platform {

class TermiosSerialDevice final : public interfaces::SerialDevice {
 public:
  TermiosSerialDevice() = default;
  ~TermiosSerialDevice() override;
  TermiosSerialDevice(const TermiosSerialDevice&) = delete;
  TermiosSerialDevice& operator=(const TermiosSerialDevice&) = delete;

  // Only a terminal device is accepted, and no second opener (in this or
  // another process) gets it while it is open here: an advisory lock
  // (flock) that dies with the process holding it, so a beacon killed with
  // SIGKILL leaves nothing behind that keeps the next one out.
  // A pseudo-terminal's name (/dev/pts/N) goes to the next terminal opened
  // once it is gone: one that now belongs to another user than at its first
  // open here is refused, so nothing is written into somebody's terminal.
  bool Open(const std::string& path) override;
  std::string LastError() const override { return LastError_; }
  // A hang-up (a pty whose other end closed, a USB adapter unplugged), a
  // device error or end of file, as the last read found it.
  bool Gone() override;
  void Close() override;
  // 8N1, raw, no flow control; RTS down and DTR as asked where the device
  // has modem lines (a pseudo-terminal has none, which is not an error),
  // and kept so when the device is closed.
  bool ApplyLineSettings(const interfaces::LineSettings& settings) override;
  bool Purge(bool input, bool output) override;
  long Read(char* buffer, std::size_t size) override;
  long Write(const char* data, std::size_t size) override;

  // The open device's descriptor, -1 while closed: what an input watch waits on.
  int Descriptor() const { return Fd_; }

 private:
  void MarkGone(const std::string& why);

  int Fd_ = -1;
  std::string Path_;
  // The owner of each pseudo-terminal at its first open.
  std::map<std::string, uid_t> PtyOwners_;
  bool Gone_ = false;
  std::string LastError_;
};

// A new device for an owner that holds it through the interface; device
// keeps the concrete one, for an input watch that needs its descriptor.
std::unique_ptr<interfaces::SerialDevice> NewTermiosSerialDevice(TermiosSerialDevice*& device);

}  // namespace platform
