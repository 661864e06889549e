#include "beacon/receiver/SerialPoller.h"

#include <algorithm>
#include <string_view>

#include "common/DateTime.h"

namespace posicast {

using namespace interfaces;

namespace {

constexpr std::uint32_t kMinInBufSize = 128;
constexpr std::uint32_t kMaxInBufSize = 8192;
constexpr std::uint16_t kMinPollingDelay = 5;
// Up to this speed InBufSize bytes a tick keep up with the line.
constexpr std::uint32_t kFastestBoundedSpeed = 9600;
// Ticks in a row that find nothing before the link waits for input again.
constexpr int kQuietTicksBeforeWaiting = 2;

}  // namespace

SerialPoller::SerialPoller(std::unique_ptr<SerialDevice> device, std::unique_ptr<Timer> pollTimer,
                           const Clock& clock, std::unique_ptr<InputWatch> inputWatch)
    : Device_(std::move(device)),
      PollTimer_(std::move(pollTimer)),
      Watch_(std::move(inputWatch)),
      Clock_(clock),
      Receiver_(clock),
      ReadBuffer_(InBufSize_, 0) {
  PollTimer_->OnTimer = [this] { PollTick(); };
  if (Watch_) Watch_->OnReadable = [this] { InputArrived(); };
}

SerialPoller::~SerialPoller() {
  ClosePort();
  PollTimer_->OnTimer = nullptr;
  if (Watch_) Watch_->OnReadable = nullptr;
}

void SerialPoller::SetPortName(const std::string& value) {
  if (IsOpen()) return;
  PortName_ = value;
}

void SerialPoller::SetBaudRate(LineSpeed value) {
  BaudRate_ = value;
  BaudValue_ = kBaudRateValues.at(static_cast<std::size_t>(value));
  if (IsOpen()) ApplyLineSettings();
}

void SerialPoller::SetInBufSize(std::uint32_t value) {
  if (IsOpen()) return;
  InBufSize_ = std::clamp(value, kMinInBufSize, kMaxInBufSize);
  ReadBuffer_.assign(InBufSize_, 0);
}

void SerialPoller::SetPollingDelay(std::uint16_t value) {
  value = std::max(value, kMinPollingDelay);
  if (value == PollingDelay_) return;
  PollingDelay_ = value;
  if (IsOpen()) StartReading();
}

bool SerialPoller::OpenPort() {
  if (IsOpen()) return true;
  if (TryOpen()) return true;
  if (Reopen_) WaitToReopen();
  return false;
}

bool SerialPoller::TryOpen() {
  if (!Device_->Open(PortName_)) {
    LastError_ = Device_->LastError();
    return false;
  }
  PortOpen_ = true;
  if (!ApplyLineSettings()) {
    ClosePort();
    LastError_ = PortName_ + ": the line settings were refused";
    return false;
  }
  LastError_.clear();
  LossRaised_ = false;
  StartReading();
  Receiver_.ClearRxBuffer();
  SendStartCommand();
  return true;
}

// Polling, or with a watch a new tick grid whose first tick waiting input
// brings. Either way the timer's earlier use (ticks of another period, the
// tries of reopening) ends here.
void SerialPoller::StartReading() {
  if (!Watch_) {
    PollTimer_->Start(PollingDelay_);
    return;
  }
  PollTimer_->Stop();
  GridStart_ = Clock_.Steady();
  Aligning_ = false;
  Watch_->Arm();
}

void SerialPoller::WaitToReopen() {
  Reopening_ = true;
  PollTimer_->Start(kReopenDelay);
}

void SerialPoller::PortLost() {
  LastError_ = Device_->LastError();
  ClosePort();
  WaitToReopen();
  if (PortEvents_) PortEvents_->PortLost(*this, LastError_);
}

void SerialPoller::ClosePort() {
  if (Reopening_) {
    Reopening_ = false;
    PollTimer_->Stop();
  }
  if (!IsOpen()) return;
  PollTimer_->Stop();
  Aligning_ = false;
  if (Watch_) Watch_->Disarm();
  Device_->Close();
  PortOpen_ = false;
}

bool SerialPoller::ApplyLineSettings() {
  if (!IsOpen()) return false;
  LineSettings settings;
  settings.BaudRate = BaudValue_;
  settings.Dtr = EnableDTROnOpen_;
  if (!Device_->ApplyLineSettings(settings)) return false;
  return PurgePort(true, true);
}

bool SerialPoller::PurgePort(bool input, bool output) {
  if (!IsOpen()) return false;
  return Device_->Purge(input, output);
}

// A receiver that does not take the command (its line held off, a device
// that does not drain) must not hold up the loop that serves the clients:
// the command is offered once, and what finds no room is dropped.
std::size_t SerialPoller::SendStartCommand() {
  if (!IsOpen()) return 0;
  std::size_t written = 0;
  while (written < StartCommand_.size()) {
    const long n = Device_->Write(StartCommand_.data() + written, StartCommand_.size() - written);
    if (n <= 0) break;
    written += std::min(static_cast<std::size_t>(n), StartCommand_.size() - written);
  }
  return written;
}

long SerialPoller::ReadWaiting() {
  if (Receiver_.BusyCount() > 0) return -1;
  // Without asking first how much waits: a read returns at once with what
  // is there, up to InBufSize.
  const interfaces::UtcTime received = TakeReceiveTime();
  std::size_t asked = InBufSize_;
  long got = Device_->Read(ReadBuffer_.data(), asked);
  if (got <= 0) return 0;
  // 230400 bit/s brings 2300 bytes a tick, more than InBufSize keeps up
  // with: a full read on a fast line is followed by the rest, in the same batch.
  while (BaudValue_ > kFastestBoundedSpeed && static_cast<std::size_t>(got) == asked) {
    if (ReadBuffer_.size() < asked * 2) ReadBuffer_.resize(asked * 2);
    const long more = Device_->Read(ReadBuffer_.data() + got, ReadBuffer_.size() - asked);
    if (more <= 0) break;
    asked = ReadBuffer_.size();
    got += more;
  }
  Receiver_.ProcessInput(ReadBuffer_.data(), static_cast<std::size_t>(got), received);
  return got;
}

interfaces::UtcTime SerialPoller::TakeReceiveTime() {
  const interfaces::UtcTime received = WokenAt_.value_or(Clock_.Utc());
  WokenAt_.reset();
  return received;
}

void SerialPoller::PollTick() {
  if (Reopening_) {
    if (Receiver_.BusyCount() > 0) return;
    if (!TryOpen()) {
      WaitToReopen();  // a failed opening may have stopped the timer
      return;
    }
    Reopening_ = false;
    if (PortEvents_) PortEvents_->PortReopened(*this);
    return;
  }
  if (!IsOpen()) return;
  if (Watch_ && Aligning_) {
    // On the grid now: from here the period runs by itself.
    Aligning_ = false;
    PollTimer_->Start(PollingDelay_);
  }
  const long got = ReadWaiting();
  if (got != 0) QuietTicks_ = 0;
  // A handler may have closed the port meanwhile. What is left of a
  // vanished device is read first.
  if (!IsOpen() || got != 0) return;
  if (Device_->Gone()) {
    if (Reopen_) {
      PortLost();
      return;
    }
    if (!LossRaised_) {
      LossRaised_ = true;
      LastError_ = Device_->LastError();
      if (PortEvents_) PortEvents_->PortLost(*this, LastError_);
      if (!IsOpen()) return;
    }
  }
  if (!Watch_) return;
  // Between the sentences of one epoch a tick may find nothing; waiting
  // for input then would cost more than the tick that follows.
  if (++QuietTicks_ < kQuietTicksBeforeWaiting) return;
  PollTimer_->Stop();
  Watch_->Arm();
}

void SerialPoller::InputArrived() {
  if (!IsOpen()) return;
  // The bytes came now, though the tick grid reads them later: whoever
  // compares the receiver's time with the system's needs this moment.
  WokenAt_ = Clock_.Utc();
  // A relayed sentence depends on no batch: it goes out as soon as it is
  // read. A device that reports input but yields none (it hung up) is left
  // to the ticks, so that it cannot keep the loop spinning.
  if (Receiver_.RawMode()) {
    long got = 0;
    try {
      got = ReadAll();
    } catch (...) {
      // The bytes were taken; a failing handler must not end the watch.
      if (IsOpen()) Watch_->Arm();
      throw;
    }
    if (got > 0) {
      if (IsOpen()) Watch_->Arm();
      return;
    }
  }
  if (IsOpen()) StartTicks();
}

long SerialPoller::ReadAll() {
  long total = 0;
  for (;;) {
    if (Receiver_.BusyCount() > 0) return total > 0 ? total : -1;
    // Without asking first: a read returns at once with what waits.
    const interfaces::UtcTime received = TakeReceiveTime();
    const long got = Device_->Read(ReadBuffer_.data(), InBufSize_);
    if (got <= 0) return total;
    total += got;
    Receiver_.ProcessInput(ReadBuffer_.data(), static_cast<std::size_t>(got), received);
    // A full buffer may have left more behind, which no new input would
    // announce.
    if (static_cast<std::uint32_t>(got) < InBufSize_ || !IsOpen()) return total;
  }
}

void SerialPoller::StartTicks() {
  Aligning_ = true;
  QuietTicks_ = 0;
  PollTimer_->Start(common::MsToNextGridPoint(GridStart_, Clock_.Steady(), PollingDelay_));
}

}  // namespace posicast
