// SerialPoller: the beacon's receiver link. It owns the serial device and
// the polling timer; on every tick it reads what the line holds and feeds
// it to its NmeaReceiver, which frames and decodes it. With an input watch
// the ticks run only while the line delivers: a silent receiver costs no
// wake-ups, and reads still fall on the tick grid that opening started.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/receiver/Receiver.h"
#include "interfaces/Clock.h"
#include "interfaces/InputWatch.h"
#include "interfaces/SerialDevice.h"
#include "interfaces/Timer.h"

namespace posicast {

// The speeds from Bps19200 up are today's receivers' (u-blox, USB "GPS mice").
enum class LineSpeed {
  Bps1200,
  Bps2400,
  Bps4800,
  Bps9600,
  Bps19200,
  Bps38400,
  Bps57600,
  Bps115200,
  Bps230400
};
inline constexpr std::array<std::uint32_t, 9> kBaudRateValues = {1200,  2400,  4800,   9600,  19200,
                                                                 38400, 57600, 115200, 230400};

class SerialPoller;

// What the serial link tells of its device. With Reopen: the open device
// went away and was closed (reason: the device and why); and a later try
// opened it again, start command sent. Without Reopen the device stays
// open as it is, and its going away is raised once.
class SerialPortEvents {
 public:
  virtual ~SerialPortEvents() = default;
  virtual void PortLost(SerialPoller& sender, const std::string& reason) = 0;
  virtual void PortReopened(SerialPoller& sender) = 0;
};

class SerialPoller {
 public:
  // The clock stamps the receiver's fixes and keeps the tick grid. Without
  // an input watch the device is polled on every tick while open.
  SerialPoller(std::unique_ptr<interfaces::SerialDevice> device,
               std::unique_ptr<interfaces::Timer> pollTimer, const interfaces::Clock& clock,
               std::unique_ptr<interfaces::InputWatch> inputWatch = nullptr);
  ~SerialPoller();
  SerialPoller(const SerialPoller&) = delete;
  SerialPoller& operator=(const SerialPoller&) = delete;

  // What the bytes are fed to: the position state, the receive settings
  // and the events.
  NmeaReceiver& Receiver() { return Receiver_; }
  const NmeaReceiver& Receiver() const { return Receiver_; }

  // The device's path.
  const std::string& PortName() const { return PortName_; }
  // Ignored while open.
  void SetPortName(const std::string& value);
  LineSpeed BaudRate() const { return BaudRate_; }
  // Applied at once while open.
  void SetBaudRate(LineSpeed value);
  std::uint32_t InBufSize() const { return InBufSize_; }
  // Clamped into 128..8192; ignored while open.
  void SetInBufSize(std::uint32_t value);
  std::uint16_t PollingDelay() const { return PollingDelay_; }
  // At least 5 ms; restarts the timer while open.
  void SetPollingDelay(std::uint16_t value);
  bool EnableDTROnOpen() const { return EnableDTROnOpen_; }
  void SetEnableDTROnOpen(bool value) { EnableDTROnOpen_ = value; }
  // Whether a device that goes away (or that is not there when OpenPort
  // is called) is tried again every kReopenDelay ms until it opens. Off
  // after construction: the port is then opened once and a device that
  // vanishes stays open, reading nothing.
  bool Reopen() const { return Reopen_; }
  void SetReopen(bool value) { Reopen_ = value; }
  static constexpr std::uint16_t kReopenDelay = 2000;
  // Closed and waiting for the next try.
  bool Reopening() const { return Reopening_; }

  // Who hears of the device going away and coming back; nobody while null.
  void SetPortEvents(SerialPortEvents* events) { PortEvents_ = events; }

  // With Reopen, a failure starts the tries every kReopenDelay ms.
  bool OpenPort();
  // Why the last opening failed, or why the open device went away; empty
  // after a successful opening.
  const std::string& LastError() const { return LastError_; }
  // Also ends the tries of Reopen.
  void ClosePort();
  bool IsOpen() const { return PortOpen_; }
  // The polling timer's tick (the hidden window's timer message). With an
  // input watch, the second tick in a row that finds nothing ends the
  // ticks until input comes.
  void PollTick();
  // The input watch saw input: in raw mode it is read at once, otherwise
  // at the next tick of the grid.
  void InputArrived();

  bool ApplyLineSettings();
  bool PurgePort(bool input, bool output);
  // What every opening writes to the receiver, as bytes; empty for nothing.
  static constexpr std::string_view kDefaultStartCommand = "AT^SGPSS=1,1\r";
  const std::string& StartCommand() const { return StartCommand_; }
  void SetStartCommand(std::string value) { StartCommand_ = std::move(value); }
  // Writes the start command without waiting for the line: what the device
  // does not take at once is dropped. Returns the number of bytes written.
  std::size_t SendStartCommand();

 private:
  SerialPortEvents* PortEvents_ = nullptr;
  bool TryOpen();
  void WaitToReopen();
  void PortLost();
  void StartReading();
  // Bytes read and handed on; -1 when the receive path is busy.
  long ReadWaiting();
  // In raw mode: reads until the device is empty; bytes handed on, or -1.
  long ReadAll();
  void StartTicks();
  // When the bytes about to be read came: the input watch's wake-up, or now.
  interfaces::UtcTime TakeReceiveTime();

  std::unique_ptr<interfaces::SerialDevice> Device_;
  std::unique_ptr<interfaces::Timer> PollTimer_;
  std::unique_ptr<interfaces::InputWatch> Watch_;
  const interfaces::Clock& Clock_;
  NmeaReceiver Receiver_;

  bool PortOpen_ = false;
  std::string PortName_ = "/dev/ttyS0";
  std::string StartCommand_{kDefaultStartCommand};
  LineSpeed BaudRate_ = LineSpeed::Bps4800;
  std::uint32_t BaudValue_ = 4800;
  std::uint32_t InBufSize_ = 2048;
  std::uint16_t PollingDelay_ = 100;
  bool EnableDTROnOpen_ = true;
  bool Reopen_ = false;
  bool Reopening_ = false;
  std::vector<char> ReadBuffer_;
  std::string LastError_;
  // Where the tick grid started (opening, or a new period), and whether
  // the timer's next shot is the one that reaches the grid.
  interfaces::SteadyTime GridStart_{};
  std::optional<interfaces::UtcTime> WokenAt_;
  bool Aligning_ = false;
  // Ticks in a row that found nothing.
  int QuietTicks_ = 0;
  // Without Reopen: the going away of the open device was raised.
  bool LossRaised_ = false;
};

}  // namespace posicast
