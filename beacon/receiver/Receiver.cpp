#include "beacon/receiver/Receiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "beacon/receiver/NmeaSentences.h"
#include "common/ScopeExit.h"
#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// GNS carries one mode letter for each constellation the receiver tracks:
// "N" for every one of them, or no letter at all, is no fix.
bool GnsModeIsFix(std::string_view mode) {
  return mode.find_first_not_of('N') != std::string_view::npos;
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

// The main port reads each field as the sentence writes it (NmeaField::Text),
// the checksum of a sentence that ends early included: hemisphere letters,
// HDOP and height are copied, the time is the first 6 characters.

// True when both coordinates are a place; hemispheres are not looked at.
bool TakePlace(PositionState& state, const NmeaCoordinate& latitude,
               const NmeaCoordinate& longitude) {
  const bool hasLat = ToDegrees(latitude.Number.Text, 90, state.PLat);
  state.HLat.assign(latitude.Hemisphere.Text);
  const bool hasLon = ToDegrees(longitude.Number.Text, 180, state.PLon);
  state.HLon.assign(longitude.Hemisphere.Text);
  return hasLat && hasLon;
}

// GGA and GNS; `receiverFix` is the sentence's own verdict.
template <class Sentence>
void TakeFix(PositionState& state, const Sentence& sentence, bool receiverFix) {
  state.PTime.assign(sentence.Time.Text.substr(0, 6));
  const bool hasPlace = TakePlace(state, sentence.Latitude, sentence.Longitude);
  state.PValid = receiverFix && hasPlace;
  state.NumSats = StrToIntDef(sentence.Satellites.Text, 0);
  state.Hdop.assign(sentence.Hdop.Text);
  state.Height.assign(sentence.Altitude.Text);
}

}  // namespace

NmeaReceiver::NmeaReceiver(const Clock& clock) : Clock_(clock) {
  State_.PLastRecTime = Clock_.Steady() - std::chrono::hours(72);
}

void NmeaReceiver::AddEvents(ReceiverEvents& events) {
  Events_.push_back(&events);
}

void NmeaReceiver::RemoveEvents(ReceiverEvents& events) {
  std::erase(Events_, &events);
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
  if (!RawMode_)
    for (ReceiverEvents* events : Events_) events->BatchDecoded();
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
    for (ReceiverEvents* events : Events_) events->SentenceFramed(sentence);
    bool passedOn = true;
    if (RawMode_) {
      for (ReceiverEvents* events : Events_) events->SentenceRelayed(sentence);
    } else if (CheckSum_ && !ChecksumValid(sentence)) {
      passedOn = false;
      for (ReceiverEvents* events : Events_) events->SentenceFailedChecksum(sentence);
    } else {
      DecodeSentence(sentence);
    }
    if (passedOn)
      for (ReceiverEvents* events : Events_) events->SentenceTaken(sentence, BatchReceived_);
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

// The sentences and their fields: beacon/NmeaSentences.h, with an example
// of each. Whatever the receiver's own verdict, a fix needs both coordinates.
void NmeaReceiver::DecodeSentence(const std::string& sentence) {
  const SentenceKind kind = KindOf(sentence, AnyTalker_);
  // A control byte inside a sentence means that it was damaged on the line
  // or ran into the next one: none of its fields can be trusted, and none
  // may carry such a byte on into a client's line.
  if (HasPlace(kind) && !common::HasControlByte(common::WithoutLineEnd(sentence))) {
    KeepFields(sentence);
    if (kind == SentenceKind::GGA) {
      const GgaSentence gga = ParseGga(sentence);
      TakeFix(State_, gga, gga.Quality.Text != "0");
    } else if (kind == SentenceKind::GNS) {
      const GnsSentence gns = ParseGns(sentence);
      TakeFix(State_, gns, GnsModeIsFix(gns.Modes.Text));
    } else {
      const RmcSentence rmc = ParseRmc(sentence);
      State_.PTime.assign(rmc.Time.Text.substr(0, 6));
      const bool hasPlace = TakePlace(State_, rmc.Latitude, rmc.Longitude);
      State_.PValid = rmc.Status.Text != "V" && hasPlace;
      try {
        State_.Speed = KnotsToKmh(rmc.Speed.Text);
      } catch (const std::range_error&) {
        // A sentence that cannot be held leaves no half-written fix behind;
        // the time stays, and RMC leaves the satellites alone.
        ClearPosition();
      }
    }
  }

  if (State_.PValid) State_.PLastRecTime = Clock_.Steady();
}

void NmeaReceiver::KeepFields(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  for (std::string& field : SentenceFields_) field.assign(fields.Next().Text);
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
