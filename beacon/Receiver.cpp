#include "beacon/Receiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/ScopeExit.h"
#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

namespace {

// Decoded sentence types, whatever talker sent them.
enum class SentenceType { Other, GGA, GNS, RMC };

bool IsTalkerLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// GNS carries one mode letter for each constellation the receiver tracks:
// "N" for every one of them, or no letter at all, is no fix.
bool GnsModeIsFix(const std::string& mode) {
  return mode.find_first_not_of('N') != std::string::npos;
}

// NMEA ddmm.mmmm to decimal degrees; true when the field is a place: a
// number no more than `limit` degrees either side of 0. A field that is not
// a number reads as 0; a value beyond the limit gets no text at all (in full
// it could run to kilobytes).
bool ToDegrees(std::string_view field, long double limit, std::string& text) {
  long double number = 0;
  const bool readable = TryStrToFloat(field, number);
  if (!readable) number = 0;
  const long double d = number / 100;
  const long double whole = std::trunc(d);
  const long double value = whole + (d - whole) * (5.0L / 3.0L);
  if (!std::isfinite(value) || std::fabs(value) > limit) {
    text.clear();
    return false;
  }
  text = FormatFixed(value, 5);
  return readable;
}

}  // namespace

NmeaReceiver::NmeaReceiver(const Clock& clock) : Clock_(clock) {
  State_.PLastRecTime = Clock_.Steady() - std::chrono::hours(72);
}

void NmeaReceiver::ProcessInput(const char* buffer, std::size_t count) {
  ProcessInput(buffer, count, Clock_.Utc());
}

void NmeaReceiver::ProcessInput(const char* buffer, std::size_t count, UtcTime received) {
  BatchReceived_ = received;
  ++BusyCount_;
  const ScopeExit busy([this] { --BusyCount_; });
  RxBuffer_.append(buffer, count);
  if (RxBuffer_.find('\r') == std::string::npos) LimitRxBuffer();
  {
    // A handler that throws leaves the rest of the batch for the next one;
    // batch after batch that must not grow the buffer past its bound.
    const ScopeExit limit([this] { LimitRxBuffer(); });
    Frame();
  }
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
  const ScopeExit cut([&] {
    RxBuffer_.erase(0, taken);
    SentenceBuffer_ = std::move(sentence);
  });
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
    bool passedOn = true;
    if (RawMode_) {
      if (OnNewGpsSentence) OnNewGpsSentence(*this, sentence);
    } else if (CheckSum_ && !ChecksumValid(sentence)) {
      passedOn = false;
      if (OnBadChecksum) OnBadChecksum(*this, sentence);
    } else {
      DecodeSentence(sentence);
    }
    if (passedOn && OnSentenceTaken) OnSentenceTaken(*this, sentence);
  }
}

// Endless input without a carriage return must not grow memory: keep only
// a sentence that may still be completed, and nothing if even that is too
// long to be one.
void NmeaReceiver::LimitRxBuffer() {
  if (RxBuffer_.size() <= kRxBufferLimit) return;
  const std::size_t lastStart = RxBuffer_.rfind('$');
  if (lastStart == std::string::npos) {
    RxBuffer_.clear();
    return;
  }
  RxBuffer_.erase(0, lastStart);
  if (RxBuffer_.size() > kRxBufferLimit) RxBuffer_.clear();
}

// "$" body "*" two hex digits CR, nothing else: text after the digits would
// be outside what the checksum covers, so such a sentence is not trusted.
bool NmeaReceiver::ChecksumValid(const std::string& sentence) {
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
  SentenceType type = SentenceType::Other;
  if (id == "GPGGA") {
    type = SentenceType::GGA;
  } else if (id == "GNGNS") {
    type = SentenceType::GNS;
  } else if (id == "GPRMC") {
    type = SentenceType::RMC;
  } else if (AnyTalker_ && id.size() == 5 && IsTalkerLetter(id[0]) && IsTalkerLetter(id[1])) {
    const std::string_view kind = id.substr(2);
    if (kind == "GGA") type = SentenceType::GGA;
    if (kind == "GNS") type = SentenceType::GNS;
    if (kind == "RMC") type = SentenceType::RMC;
  }

  // A control byte inside a sentence means that it was damaged on the line
  // or ran into the next one: none of its fields can be trusted, and none
  // may carry such a byte on into a client's line.
  const std::string_view body = common::WithoutLineEnd(sentence);
  if (type != SentenceType::Other && common::HasControlByte(body)) type = SentenceType::Other;

  if (type != SentenceType::Other) {
    static const CharSet comma = MakeCharSet(",");
    SplitFields(body, SentenceFields_, comma, false);
    const auto& f = SentenceFields_;
    try {
      // Whatever the receiver's own verdict, a fix needs both coordinates.
      if (type == SentenceType::RMC) {
        State_.PTime = f[1].substr(0, 6);
        const bool hasLat = ToDegrees(f[3], 90, State_.PLat);
        State_.HLat = f[4];
        const bool hasLon = ToDegrees(f[5], 180, State_.PLon);
        State_.HLon = f[6];
        State_.PValid = f[2] != "V" && hasLat && hasLon;
        State_.Speed = KnotsToKmh(f[7]);
      } else {
        State_.PTime = f[1].substr(0, 6);
        const bool hasLat = ToDegrees(f[2], 90, State_.PLat);
        State_.HLat = f[3];
        const bool hasLon = ToDegrees(f[4], 180, State_.PLon);
        State_.HLon = f[5];
        const bool fix = type == SentenceType::GGA ? f[6] != "0" : GnsModeIsFix(f[6]);
        State_.PValid = fix && hasLat && hasLon;
        State_.NumSats = StrToIntDef(f[7], 0);
        State_.Hdop = f[8];
        State_.Height = f[9];
      }
    } catch (const std::range_error&) {
      // A sentence that cannot be held leaves no half-written fix behind.
      State_.PTime = f[1].substr(0, 6);
      if (type != SentenceType::RMC) State_.NumSats = StrToIntDef(f[7], 0);
      ClearPosition();
    }
  }

  if (State_.PValid) State_.PLastRecTime = Clock_.Steady();
}

std::string NmeaReceiver::NmeaToDegrees(std::string_view text, long double limit) {
  std::string degrees;
  ToDegrees(text, limit, degrees);
  return degrees;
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
