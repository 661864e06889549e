/*
 * Reads a serial receiver on a timer and keeps the latest position as text in State_. PollTick
 * moves waiting bytes into ProcessInput, Frame cuts sentences out of RxBuffer_, and DecodeSentence
 * writes their fields into State_, unless raw mode passes them on undecoded. Events run
 * synchronously inside ProcessInput, with BusyCount_ raised so that a timer tick cannot re-enter
 * it. Port name and buffer size can be changed only while the port is closed, and OpenPort has to
 * succeed before PollTick reads anything.
 */
#include "GPSDrv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "Utilities.h"

namespace {

constexpr std::string_view StartCommand = "AT^SGPSS=1,1\r";
constexpr std::uint32_t StartCommandPatienceMs = 4000;
constexpr std::uint32_t MinInBufSize = 128;
constexpr std::uint32_t MaxInBufSize = 8192;
constexpr std::uint16_t MinPollingDelay = 5;

// Decoded sentence types, whatever talker sent them.
enum class TSentenceType { Other, GGA, GNS, RMC };

bool IsTalkerLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RAII so that BusyCount drops again even when an event handler throws.
class TBusyGuard {
 public:
  explicit TBusyGuard(int& count) : Count_(count) { ++Count_; }
  ~TBusyGuard() { --Count_; }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  int& Count_;
};

}  // namespace

// ReadBuffer_ takes its size from InBufSize_, so InBufSize_ must stay declared before it in the
// class.
TGPSConnector::TGPSConnector(std::unique_ptr<ISerialDevice> device,
                             std::unique_ptr<ITimer> pollTimer, const IClock& clock)
    : Device_(std::move(device)),
      PollTimer_(std::move(pollTimer)),
      Clock_(clock),
      ReadBuffer_(InBufSize_, 0) {
  // Counted in days: until the first valid fix the last reception looks three days old.
  State_.PLastRecTime = Clock_.Now() - 3.0;
  PollTimer_->OnTimer = [this] { PollTick(); };
}

// The timer callback captures this, so the port is closed and the callback dropped before the
// members go.
TGPSConnector::~TGPSConnector() {
  ClosePort();
  PollTimer_->OnTimer = nullptr;
}

// --- position state ---

const TPositionState& TGPSConnector::Position() const {
  return State_;
}
const std::string& TGPSConnector::PTime() const {
  return State_.PTime;
}
const std::string& TGPSConnector::PLat() const {
  return State_.PLat;
}
const std::string& TGPSConnector::HLat() const {
  return State_.HLat;
}
const std::string& TGPSConnector::PLon() const {
  return State_.PLon;
}
const std::string& TGPSConnector::HLon() const {
  return State_.HLon;
}
bool TGPSConnector::PValid() const {
  return State_.PValid;
}
int TGPSConnector::NumSats() const {
  return State_.NumSats;
}
const std::string& TGPSConnector::Hdop() const {
  return State_.Hdop;
}
const std::string& TGPSConnector::Height() const {
  return State_.Height;
}
const std::string& TGPSConnector::Speed() const {
  return State_.Speed;
}
TDateTime TGPSConnector::PLastRecTime() const {
  return State_.PLastRecTime;
}

// --- receive side ---

bool TGPSConnector::RawMode() const {
  return RawMode_;
}
void TGPSConnector::SetRawMode(bool value) {
  RawMode_ = value;
}
bool TGPSConnector::AnyTalker() const {
  return AnyTalker_;
}
void TGPSConnector::SetAnyTalker(bool value) {
  AnyTalker_ = value;
}
bool TGPSConnector::CheckSum() const {
  return CheckSum_;
}
void TGPSConnector::SetCheckSum(bool value) {
  CheckSum_ = value;
}
const std::string& TGPSConnector::RxBuffer() const {
  return RxBuffer_;
}
int TGPSConnector::BusyCount() const {
  return BusyCount_;
}

// May be given any slice of the stream; an unfinished sentence waits in RxBuffer_ for the next
// call. OnNewGpsData fires once per call, not per sentence, even when the call completed none.
void TGPSConnector::ProcessInput(const char* buffer, std::size_t count) {
  TBusyGuard busy(BusyCount_);
  RxBuffer_.append(buffer, count);
  // With a carriage return present, framing goes first, so a batch larger than the limit does not
  // lose its complete sentences.
  if (RxBuffer_.find('\r') == std::string::npos) LimitRxBuffer();
  Frame();
  LimitRxBuffer();
  if (!RawMode_ && OnNewGpsData) OnNewGpsData(*this);
}

// Cuts every complete sentence out of RxBuffer. Each sentence counts as
// taken before any event sees it, so a throwing handler loses only that
// sentence and the rest waits for the next batch. The taken text leaves
// the buffer in one cut at the end: cutting after each sentence would move
// the rest of a large batch once per sentence.
void TGPSConnector::Frame() {
  // An offset into RxBuffer_, valid only while nobody else cuts the buffer. That is why PollTick
  // stands back while a handler is running.
  std::size_t taken = 0;
  struct TCut {
    std::string& Buffer;
    const std::size_t& Taken;
    ~TCut() { Buffer.erase(0, Taken); }
  } cut{RxBuffer_, taken};
  for (;;) {
    const std::size_t e = RxBuffer_.find('\r', taken);
    if (e == std::string::npos) return;
    const std::size_t s = RxBuffer_.find('$', taken);
    if (s == std::string::npos) {
      // Text up to here holds no sentence start, so it is dropped, and the next round ends the
      // loop.
      taken = RxBuffer_.size();
      continue;
    }
    if (e < s) {
      // The carriage return belongs to leftovers before the "$". In "xx\r$GP" this skips three
      // characters and leaves "$GP" to be completed.
      taken = s;
      continue;
    }
    // The copy keeps its carriage return, which ChecksumValid counts on. A line feed after it
    // stays behind and is passed over when the next search finds its "$".
    const std::string sentence = RxBuffer_.substr(s, e - s + 1);
    taken = e + 1;
    if (OnDebugOutput) OnDebugOutput(*this, sentence);
    if (RawMode_) {
      if (OnNewGpsSentence) OnNewGpsSentence(*this, sentence);
    } else if (CheckSum_ && !ChecksumValid(sentence)) {
      if (OnBadChecksum) OnBadChecksum(*this, sentence);
    } else {
      DecodeSentence(sentence);
    }
  }
}

// Endless input without a carriage return must not grow memory: keep only
// a sentence that may still be completed, and nothing if even that is too
// long to be one.
void TGPSConnector::LimitRxBuffer() {
  if (RxBuffer_.size() <= RxBufferLimit) return;
  const std::size_t lastStart = RxBuffer_.rfind('$');
  if (lastStart == std::string::npos) {
    RxBuffer_.clear();
    return;
  }
  // With 70000 bytes held and the last "$" at 69950, 50 bytes remain; with it at 100, 69900 are
  // still too many and all are dropped.
  RxBuffer_.erase(0, lastStart);
  if (RxBuffer_.size() > RxBufferLimit) RxBuffer_.clear();
}

// "$" body "*" two hex digits CR, nothing else: text after the digits would
// be outside what the checksum covers, so such a sentence is not trusted.
bool TGPSConnector::ChecksumValid(const std::string& sentence) const {
  const std::size_t star = sentence.find('*');
  // "*", two digits and the carriage return make four characters, so the star has to stand exactly
  // four from the end.
  if (star == std::string::npos || star + 4 != sentence.size()) return false;
  const int high = HexDigit(sentence[star + 1]);
  const int low = HexDigit(sentence[star + 2]);
  if (high < 0 || low < 0) return false;
  unsigned char sum = 0;
  // Starts at 1 because the "$" is not part of the sum.
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  return sum == high * 16 + low;
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
// $GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,
// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
void TGPSConnector::DecodeSentence(const std::string& sentence) {
  // The start is limited to the length because substr throws beyond it, and this public method may
  // be given an empty string.
  const std::string_view id =
      std::string_view(sentence).substr(std::min<std::size_t>(1, sentence.size()), 5);
  TSentenceType type = TSentenceType::Other;
  if (id == "GPGGA") {
    type = TSentenceType::GGA;
  } else if (id == "GNGNS") {
    type = TSentenceType::GNS;
  } else if (id == "GPRMC") {
    type = TSentenceType::RMC;
  } else if (AnyTalker_ && id.size() == 5 && IsTalkerLetter(id[0]) && IsTalkerLetter(id[1])) {
    const std::string_view kind = id.substr(2);
    if (kind == "GGA") type = TSentenceType::GGA;
    if (kind == "GNS") type = TSentenceType::GNS;
    if (kind == "RMC") type = TSentenceType::RMC;
  }

  if (type != TSentenceType::Other) {
    static const TCharSet comma = MakeCharSet(",");
    SplitFields(sentence, SentenceFields_, comma, false);
    const auto& f = SentenceFields_;
    try {
      if (type == TSentenceType::RMC) {
        // The first six characters are hhmmss; a fraction is cut off. RMC leaves satellite count,
        // HDOP and height as they were, and the other two types leave the speed, so State_
        // combines several sentences.
        State_.PTime = f[1].substr(0, 6);
        State_.PValid = f[2] != "V";
        State_.PLat = NmeaToDegrees(f[3]);
        State_.HLat = f[4];
        State_.PLon = NmeaToDegrees(f[5]);
        State_.HLon = f[6];
        State_.Speed = KnotsToKmh(f[7]);
      } else {
        State_.PTime = f[1].substr(0, 6);
        State_.PLat = NmeaToDegrees(f[2]);
        State_.HLat = f[3];
        State_.PLon = NmeaToDegrees(f[4]);
        State_.HLon = f[5];
        State_.PValid = type == TSentenceType::GGA ? f[6] != "0" : f[6] != "NN";
        State_.NumSats = StrToIntDef(f[7], 0);
        State_.Hdop = f[8];
        State_.Height = f[9];
      }
    } catch (const std::range_error&) {
      // A sentence that cannot be held leaves no half-written fix behind.
      State_.PTime = f[1].substr(0, 6);
      if (type != TSentenceType::RMC) State_.NumSats = StrToIntDef(f[7], 0);
      // The speed is converted last, so an out-of-range value throws after the new position has
      // been stored. Clearing also resets PValid, which keeps the reception time below from being
      // renewed.
      ClearPosition();
    }
  }

  // Reached for sentence types that are not decoded too: while PValid holds, they also renew the
  // time.
  if (State_.PValid) State_.PLastRecTime = Clock_.Now();
}

// 4807.038 becomes 48.07038; the part after the point times 5/3 is 0.1173, giving "48.11730".
// Unreadable text counts as 0. The result has no sign for the hemisphere, which is kept in HLat
// and HLon.
std::string TGPSConnector::NmeaToDegrees(std::string_view text) {
  long double number = 0;
  if (!TryStrToFloat(text, number)) number = 0;
  const long double d = number / 100;
  const long double whole = std::trunc(d);
  const long double value = whole + (d - whole) * (5.0L / 3.0L);
  return FormatFixed(value, 5);
}

// 022.4 knots are 41.5128 km/h and give "42"; unreadable text gives "0".
std::string TGPSConnector::KnotsToKmh(std::string_view text) {
  long double knots = 0;
  if (!TryStrToFloat(text, knots)) knots = 0;
  // The default rounding mode rounds halves to the even neighbour.
  const long double kmh = std::nearbyint(knots * 1.85325L);
  constexpr long double lowest = -9223372036854775808.0L;  // -2^63, exact
  // The upper bound is exclusive because 2^63 itself does not fit in 64 signed bits. Written as a
  // negated test, it also throws for NaN, which fails every comparison.
  if (!(kmh >= lowest && kmh < -lowest)) throw std::range_error("speed out of range");
  // The longest value, -2^63, takes 20 characters, so to_chars cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(kmh));
  return std::string(digits, result.ptr);
}

// Time, satellite count and the last reception time are left alone.
void TGPSConnector::ClearPosition() {
  State_.PLat.clear();
  State_.HLat.clear();
  State_.PLon.clear();
  State_.HLon.clear();
  State_.Height.clear();
  State_.Speed.clear();
  State_.Hdop.clear();
  State_.PValid = false;
}

// --- port side ---

TPortNumber TGPSConnector::Port() const {
  return Port_;
}

// Ignored while the port is open. pnCustom keeps the present name; 12 gives "\\.\COM12", the form
// Windows needs for port numbers above 9.
void TGPSConnector::SetPort(TPortNumber value) {
  // The port number is a byte where it comes from.
  if (IsOpen() || value < 0 || value > 255) return;
  Port_ = value;
  if (value != pnCustom) PortName_ = "\\\\.\\COM" + std::to_string(value);
}

const std::string& TGPSConnector::PortName() const {
  return PortName_;
}

void TGPSConnector::SetPortName(const std::string& value) {
  if (IsOpen()) return;
  Port_ = pnCustom;
  PortName_ = value;
}

TBaudRate TGPSConnector::BaudRate() const {
  return BaudRate_;
}

// On an open port the new rate is applied at once, and ApplyLineSettings then purges both queues,
// so bytes still waiting there are lost.
void TGPSConnector::SetBaudRate(TBaudRate value) {
  BaudRate_ = value;
  BaudValue_ = BaudRateValues.at(static_cast<std::size_t>(value));
  if (IsOpen()) ApplyLineSettings();
}

std::uint32_t TGPSConnector::InBufSize() const {
  return InBufSize_;
}

// Values are pulled into 128 to 8192, so 100 becomes 128. ReadBuffer_ must always match
// InBufSize_, because PollTick reads up to that many bytes into it.
void TGPSConnector::SetInBufSize(std::uint32_t value) {
  if (IsOpen()) return;
  InBufSize_ = std::clamp(value, MinInBufSize, MaxInBufSize);
  ReadBuffer_.assign(InBufSize_, 0);
}

std::uint16_t TGPSConnector::PollingDelay() const {
  return PollingDelay_;
}

// A running timer is restarted to take up the new interval; an unchanged value leaves it alone, so
// its current wait is not cut short.
void TGPSConnector::SetPollingDelay(std::uint16_t value) {
  value = std::max(value, MinPollingDelay);
  if (value == PollingDelay_) return;
  if (IsOpen()) PollTimer_->Stop();
  PollingDelay_ = value;
  if (IsOpen()) PollTimer_->Start(PollingDelay_);
}

bool TGPSConnector::EnableDTROnOpen() const {
  return EnableDTROnOpen_;
}
// Only stored here; it reaches the device with the next ApplyLineSettings.
void TGPSConnector::SetEnableDTROnOpen(bool value) {
  EnableDTROnOpen_ = value;
}
std::uint32_t TGPSConnector::InputTimeout() const {
  return InputTimeout_;
}
void TGPSConnector::SetInputTimeout(std::uint32_t value) {
  InputTimeout_ = value;
}
bool TGPSConnector::CheckLineStatus() const {
  return CheckLineStatus_;
}
void TGPSConnector::SetCheckLineStatus(bool value) {
  CheckLineStatus_ = value;
}
bool TGPSConnector::DebugMode() const {
  return DebugMode_;
}
void TGPSConnector::SetDebugMode(bool value) {
  DebugMode_ = value;
}

bool TGPSConnector::OpenPort() {
  if (IsOpen()) return true;
  if (!Device_->Open(PortName_)) return false;
  // Has to be set before the settings are applied: ApplyLineSettings and ClosePort both return at
  // once on a port not marked open.
  PortOpen_ = true;
  if (!ApplyLineSettings()) {
    ClosePort();
    return false;
  }
  PollTimer_->Start(PollingDelay_);
  // An unfinished sentence from an earlier session must not be joined to the first bytes of this
  // one.
  RxBuffer_.clear();
  // The result is not checked: the port counts as opened even if the command was only partly
  // written.
  SendStartCommand();
  return true;
}

void TGPSConnector::ClosePort() {
  if (!IsOpen()) return;
  // Stopped before the device is closed, so that no tick reads from a closed device.
  PollTimer_->Stop();
  Device_->Close();
  PortOpen_ = false;
}

bool TGPSConnector::IsOpen() const {
  return PortOpen_;
}

bool TGPSConnector::ApplyLineSettings() {
  if (!IsOpen()) return false;
  TLineSettings settings;
  settings.BaudRate = BaudValue_;
  settings.Dtr = EnableDTROnOpen_;
  settings.XonLim = InBufSize_ / 4;
  settings.XoffLim = InBufSize_ / 4;
  if (!Device_->ApplyLineSettings(settings)) return false;
  if (!PurgePort(true, true)) return false;
  return Device_->SetQueueSizes(InBufSize_, InBufSize_);
}

bool TGPSConnector::PurgePort(bool input, bool output) {
  if (!IsOpen()) return false;
  return Device_->Purge(input, output);
}

// Blocks the caller until the whole command is written or nothing has been accepted for more than
// 4000 ms. Every accepted byte restarts that wait, so a slow line may take longer in total.
std::size_t TGPSConnector::SendStartCommand() {
  if (!IsOpen()) return 0;
  std::size_t written = 0;
  std::uint32_t lastProgress = Clock_.TickCount();
  while (written < StartCommand.size()) {
    const long n = Device_->Write(StartCommand.data() + written, StartCommand.size() - written);
    if (n > 0) {
      // Capped so that a device reporting more than it was given cannot push the count past the
      // command's end.
      written += std::min(static_cast<std::size_t>(n), StartCommand.size() - written);
      lastProgress = Clock_.TickCount();
    } else if (Clock_.TickCount() - lastProgress > StartCommandPatienceMs) {
      break;
    }
  }
  return written;
}

void TGPSConnector::PollTick() {
  // Bytes skipped while a handler runs are not read here; they stay with the device for a later
  // tick.
  if (!IsOpen() || BusyCount_ > 0) return;
  const long waiting = Device_->BytesWaiting();
  if (waiting <= 0) return;
  // With 5000 bytes waiting and a 2048-byte buffer, three ticks take 2048, 2048 and 904.
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(waiting), InBufSize_);
  const long got = Device_->Read(ReadBuffer_.data(), want);
  if (got > 0) ProcessInput(ReadBuffer_.data(), static_cast<std::size_t>(got));
}
