// The receiver's receive path fed with batches cut from the input, with
// raw mode switched between batches and event handlers that may throw.
// A plain model of the framing rules follows along; the receiver must
// frame the same sentences, keep the same unframed rest while the rest is
// small, keep its buffer within its bound, and always end idle.
#include <charconv>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "beacon/receiver/Receiver.h"

using namespace interfaces;
using namespace posicast;

namespace {

constexpr std::size_t kRxBound = 65536;

class FixedClock final : public Clock {
 public:
  LocalTime Now() const override { return LocalTime(std::chrono::hours(460000)); }
  UtcTime Utc() const override { return UtcTime(std::chrono::hours(460000)); }
  SteadyTime Steady() const override { return SteadyTime(std::chrono::hours(1000)); }
};

struct Thrown : std::runtime_error {
  Thrown() : std::runtime_error("handler failed") {}
};

// Cuts sentences out of the model buffer the way the receive path must;
// stops after the sentence on which a handler throws.
std::vector<std::string> FrameModel(std::string& buffer, std::size_t sentencesBeforeThrow) {
  std::vector<std::string> out;
  while (buffer.find('\r') != std::string::npos) {
    const std::size_t s = buffer.find('$');
    const std::size_t e = buffer.find('\r');
    if (s == std::string::npos) {
      buffer.clear();
    } else if (e < s) {
      buffer.erase(0, s);
    } else {
      out.push_back(buffer.substr(s, e - s + 1));
      buffer.erase(0, e + 1);
      if (out.size() == sentencesBeforeThrow) break;
    }
  }
  return out;
}

bool IsFixed5(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const std::size_t point = s.find('.');
  if (point == std::string::npos || point == i || s.size() - point != 6) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (k != point && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

bool IsInteger(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Degrees text within limit either side of 0.
bool IsCoordinate(const std::string& s, double limit) {
  if (!IsFixed5(s)) return false;
  double value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value >= -limit && value <= limit;
}

bool HasControlByte(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckPosition(const PositionState& p) {
  FUZZ_CHECK(p.PTime.size() <= 6);
  FUZZ_CHECK(p.PLat.empty() || IsCoordinate(p.PLat, 90));
  FUZZ_CHECK(p.PLon.empty() || IsCoordinate(p.PLon, 180));
  FUZZ_CHECK(p.Speed.empty() || IsInteger(p.Speed));
  FUZZ_CHECK(!p.PValid || (!p.PLat.empty() && !p.PLon.empty()));
  // Every text goes into a client's line as it is.
  for (const std::string* text : {&p.PTime, &p.HLat, &p.HLon, &p.Hdop, &p.Height})
    FUZZ_CHECK(!HasControlByte(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  static const FixedClock clock;
  NmeaReceiver gps(clock);

  const std::uint8_t flags = in.Byte();
  gps.SetRawMode(flags & 1);
  // Which handler throws, and on its how-manieth call (0: never).
  const int throwIn = (flags >> 1) & 3;  // 1 debug, 2 sentence, 3 new data
  const unsigned throwAt = (flags >> 3) & 3;
  gps.SetAnyTalker(flags & 0x20);
  gps.SetCheckSum(flags & 0x40);

  std::vector<std::string> debugSeen, rawSeen;
  unsigned newData = 0, calls[4] = {};
  auto maybeThrow = [&](int which) {
    FUZZ_CHECK(gps.BusyCount() == 1);
    if (throwIn == which && throwAt != 0 && ++calls[which] == throwAt) throw Thrown();
  };
  struct Checks final : ReceiverEvents {
    std::function<void(const std::string&)> Framed, Relayed, FailedChecksum;
    std::function<void()> Batch;
    void SentenceFramed(const std::string& s) override { Framed(s); }
    void SentenceRelayed(const std::string& s) override { Relayed(s); }
    void SentenceFailedChecksum(const std::string& s) override { FailedChecksum(s); }
    void BatchDecoded() override { Batch(); }
  } checks;
  checks.Framed = [&](const std::string& s) {
    debugSeen.push_back(s);
    maybeThrow(1);
  };
  checks.Relayed = [&](const std::string& s) {
    rawSeen.push_back(s);
    maybeThrow(2);
  };
  checks.FailedChecksum = [&](const std::string& s) {
    FUZZ_CHECK(gps.BusyCount() == 1);
    // Only a sentence just framed, and only while checking is on.
    FUZZ_CHECK(gps.CheckSum() && !debugSeen.empty() && debugSeen.back() == s);
  };
  checks.Batch = [&] {
    ++newData;
    maybeThrow(3);
  };
  gps.AddEvents(checks);

  std::string model;
  bool thrownOnce = false;
  while (!in.Empty()) {
    const std::uint8_t head = in.Byte();
    if (head & 0x80) gps.SetRawMode(!gps.RawMode());
    std::vector<std::string> batches;
    if ((head & 0x7F) == 0) {
      // One long stretch, enough to reach the buffer's bound: a piece and
      // then one byte over and over (repeating whole sentences would mostly
      // measure the decoder), in reads of the size the polling tick makes.
      const std::string unit = in.Piece(64);
      const char filler = static_cast<char>(in.Byte());
      const std::string stretch = unit + std::string(kRxBound + 4096, filler);
      for (std::size_t at = 0; at < stretch.size(); at += 2048)
        batches.push_back(stretch.substr(at, 2048));
    } else {
      batches.push_back(in.Bytes(head & 0x7F));
      if (batches.back().empty()) break;
    }

    for (const std::string& batch : batches) {
      const bool raw = gps.RawMode();
      const PositionState before = gps.Position();
      debugSeen.clear();
      rawSeen.clear();
      newData = 0;
      bool thrown = false;
      try {
        gps.ProcessInput(batch.data(), batch.size());
      } catch (const Thrown&) {
        thrown = true;
      }
      FUZZ_CHECK(gps.BusyCount() == 0);
      // A throwing handler leaves the rest of its batch for the next one, so
      // only then may the buffer hold more than its bound.
      FUZZ_CHECK(gps.RxBuffer().size() <= kRxBound + (thrown ? batch.size() : 0));
      FUZZ_CHECK(thrown ==
                 (throwIn != 0 && throwAt != 0 && calls[throwIn] == throwAt && !thrownOnce));
      thrownOnce = thrownOnce || thrown;

      for (const std::string& s : debugSeen) {
        FUZZ_CHECK(s.size() >= 2 && s.front() == '$' && s.back() == '\r');
        FUZZ_CHECK(s.find('\r') == s.size() - 1);
      }
      if (raw) {
        FUZZ_CHECK(newData == 0);
        FUZZ_CHECK(gps.Position() == before);
        // Each relayed sentence right after its debug record.
        FUZZ_CHECK(rawSeen.size() == debugSeen.size() ||
                   (thrown && throwIn == 1 && rawSeen.size() + 1 == debugSeen.size()));
        for (std::size_t i = 0; i < rawSeen.size(); ++i) FUZZ_CHECK(rawSeen[i] == debugSeen[i]);
      } else {
        FUZZ_CHECK(rawSeen.empty());
        FUZZ_CHECK(newData == (thrown && throwIn != 3 ? 0u : 1u));
        CheckPosition(gps.Position());
      }

      model += batch;
      if (model.size() <= kRxBound) {
        // Where the handler threw, the model stops after the same sentence.
        const bool stopsEarly = thrown && throwIn != 3;
        const auto framed = FrameModel(model, stopsEarly ? debugSeen.size() : 0);
        FUZZ_CHECK(framed == debugSeen);
        FUZZ_CHECK(model == gps.RxBuffer());
      } else {
        // Past the bound only the shape is fixed; the kept rest must be a tail
        // of what came in, and the model picks up from there.
        FUZZ_CHECK(model.size() >= gps.RxBuffer().size() &&
                   model.compare(model.size() - gps.RxBuffer().size(), std::string::npos,
                                 gps.RxBuffer()) == 0);
        model = gps.RxBuffer();
      }
    }
  }
  return 0;
}
