#include "Receiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "Utilities.h"

namespace posicast {

using namespace shared;

namespace {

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

NmeaReceiver::NmeaReceiver(const IClock& clock) : Clock_(clock) {
  State_.PLastRecTime = Clock_.Now() - 3.0;
}

void NmeaReceiver::ProcessInput(const char* buffer, std::size_t count) {
  TBusyGuard busy(BusyCount_);
  RxBuffer_.append(buffer, count);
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
void NmeaReceiver::Frame() {
  std::size_t taken = 0;
  // The sentence's buffer keeps its capacity from batch to batch; a call
  // from inside an event handler gets one of its own.
  std::string sentence = std::move(SentenceBuffer_);
  struct TCut {
    std::string& Buffer;
    const std::size_t& Taken;
    std::string& Sentence;
    std::string& Keep;
    ~TCut() {
      Buffer.erase(0, Taken);
      Keep = std::move(Sentence);
    }
  } cut{RxBuffer_, taken, sentence, SentenceBuffer_};
  for (;;) {
    const std::size_t e = RxBuffer_.find('\r', taken);
    if (e == std::string::npos) return;
    const std::size_t s = RxBuffer_.find('$', taken);
    if (s == std::string::npos) {
      taken = RxBuffer_.size();
      continue;
    }
    if (e < s) {
      taken = s;
      continue;
    }
    sentence.assign(RxBuffer_, s, e - s + 1);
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
void NmeaReceiver::LimitRxBuffer() {
  if (RxBuffer_.size() <= RxBufferLimit) return;
  const std::size_t lastStart = RxBuffer_.rfind('$');
  if (lastStart == std::string::npos) {
    RxBuffer_.clear();
    return;
  }
  RxBuffer_.erase(0, lastStart);
  if (RxBuffer_.size() > RxBufferLimit) RxBuffer_.clear();
}

// "$" body "*" two hex digits CR, nothing else: text after the digits would
// be outside what the checksum covers, so such a sentence is not trusted.
bool NmeaReceiver::ChecksumValid(const std::string& sentence) const {
  const std::size_t star = sentence.find('*');
  if (star == std::string::npos || star + 4 != sentence.size()) return false;
  const int high = HexDigit(sentence[star + 1]);
  const int low = HexDigit(sentence[star + 2]);
  if (high < 0 || low < 0) return false;
  unsigned char sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  return sum == high * 16 + low;
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
// $GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,
// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
void NmeaReceiver::DecodeSentence(const std::string& sentence) {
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
      ClearPosition();
    }
  }

  if (State_.PValid) State_.PLastRecTime = Clock_.Now();
}

std::string NmeaReceiver::NmeaToDegrees(std::string_view text) {
  long double number = 0;
  if (!TryStrToFloat(text, number)) number = 0;
  const long double d = number / 100;
  const long double whole = std::trunc(d);
  const long double value = whole + (d - whole) * (5.0L / 3.0L);
  return FormatFixed(value, 5);
}

std::string NmeaReceiver::KnotsToKmh(std::string_view text) {
  long double knots = 0;
  if (!TryStrToFloat(text, knots)) knots = 0;
  // The default rounding mode rounds halves to the even neighbour.
  const long double kmh = std::nearbyint(knots * 1.85325L);
  constexpr long double lowest = -9223372036854775808.0L;  // -2^63, exact
  if (!(kmh >= lowest && kmh < -lowest)) throw std::range_error("speed out of range");
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(kmh));
  return std::string(digits, result.ptr);
}

void NmeaReceiver::ClearPosition() {
  State_.PLat.clear();
  State_.HLat.clear();
  State_.PLon.clear();
  State_.HLon.clear();
  State_.Height.clear();
  State_.Speed.clear();
  State_.Hdop.clear();
  State_.PValid = false;
}

}  // namespace posicast
