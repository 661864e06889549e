// NmeaReceiver: bytes in, events out. Frames the bytes a receiver sends
// into NMEA 0183 sentences and decodes GGA, GNS and RMC into the position
// state; in raw mode it hands every sentence on unchanged. No device, no
// timer: whoever reads the bytes calls ProcessInput.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/receiver/ReceiverEvents.h"
#include "common/SystemClock.h"
#include "interfaces/Clock.h"

namespace posicast {

// The decoded fix; texts are kept exactly as the decoder produced them.
struct PositionState {
  std::string PTime = "000000";
  std::string PLat;
  std::string HLat;
  std::string PLon;
  std::string HLon;
  bool PValid = false;
  int NumSats = 0;
  std::string Hdop;
  std::string Height;
  std::string Speed = "-1";
  // On the steady clock, so that setting the wall clock back cannot make an
  // old fix young again. Construction: 3 days before now.
  interfaces::SteadyTime PLastRecTime{};

  bool operator==(const PositionState&) const = default;
};

class NmeaReceiver {
 public:
  // The clock stamps PLastRecTime.
  explicit NmeaReceiver(const interfaces::Clock& clock = common::SystemClock());
  NmeaReceiver(const NmeaReceiver&) = delete;
  NmeaReceiver& operator=(const NmeaReceiver&) = delete;

  // The position state, written only by the decoder.
  const PositionState& Position() const { return State_; }

  bool RawMode() const { return RawMode_; }
  void SetRawMode(bool value) { RawMode_ = value; }
  // GGA, GNS and RMC of any talker of two capital letters (GN, GL, GA, ...)
  // are decoded like GPGGA, GNGNS and GPRMC: the talker rule of KindOf
  // (beacon/NmeaSentences.h). Off by default.
  bool AnyTalker() const { return AnyTalker_; }
  void SetAnyTalker(bool value) { AnyTalker_ = value; }
  // Sentences whose checksum is missing or wrong are dropped before decoding:
  // the sentence must end "*" and two hex digits (either case) right before
  // its carriage return, matching the XOR of everything between "$" and "*".
  // No effect in raw mode. Off by default.
  bool CheckSum() const { return CheckSum_; }
  void SetCheckSum(bool value) { CheckSum_ = value; }

  // Who hears of each sentence and batch, in the order they were added:
  // the main port, then the outputs beside it.
  void AddEvents(ReceiverEvents& events);
  void RemoveEvents(ReceiverEvents& events);

  // One batch of bytes as read from the line, received now or at `received`
  // (when the line woke the reader, which may read a little later).
  void ProcessInput(const char* buffer, std::size_t count);
  void ProcessInput(const char* buffer, std::size_t count, interfaces::UtcTime received);
  // While the events of a batch run: when its bytes were received.
  interfaces::UtcTime BatchReceived() const { return BatchReceived_; }
  // Bytes received but not yet framed into a sentence.
  const std::string& RxBuffer() const { return RxBuffer_; }
  // Drops them, for a line that starts afresh.
  void ClearRxBuffer() { RxBuffer_.clear(); }
  // Non-zero while ProcessInput runs (an event handler may open a modal loop).
  int BusyCount() const { return BusyCount_; }

  // The decoder and its conversions, reachable for tests.
  void DecodeSentence(const std::string& sentence);
  // NMEA ddmm.mmmm to decimal degrees, "0.00000" (0 for text that is not a
  // number); empty for a value more than `limit` degrees either side of 0.
  static std::string NmeaToDegrees(std::string_view text, long double limit = 180);
  // Knots to whole km/h; throws std::range_error beyond 64 bits.
  static std::string KnotsToKmh(std::string_view text);
  void ClearPosition();
  // The first 16 fields of the last GGA, GNS or RMC decoded, as their texts.
  const std::array<std::string, 16>& SentenceFields() const { return SentenceFields_; }

  // RxBuffer never grows past this without a carriage return.
  static constexpr std::size_t kRxBufferLimit = 65536;

 private:
  void Frame();
  void LimitRxBuffer();
  static bool ChecksumValid(const std::string& sentence);
  void KeepFields(std::string_view sentence);

  const interfaces::Clock& Clock_;
  std::vector<ReceiverEvents*> Events_;
  interfaces::UtcTime BatchReceived_{};
  PositionState State_;
  std::array<std::string, 16> SentenceFields_;
  std::string RxBuffer_;
  std::string SentenceBuffer_;
  int BusyCount_ = 0;
  bool RawMode_ = false;
  bool AnyTalker_ = false;
  bool CheckSum_ = false;
};

}  // namespace posicast
