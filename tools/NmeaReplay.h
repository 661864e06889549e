// Receiver replay: plays the sentences of an NMEA file at the pace of a real
// receiver. This part knows nothing of terminals or signals; time and the
// output are handed in, so the schedule can be checked without waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

// The sentences a receiver emits for one fix: the run of sentences that
// share a UTC time. Sentences are kept without their line end.
struct ReplayEpoch {
  std::string Time;  // normalised UTC time, empty when no sentence of the run carries one
  std::vector<std::string> Sentences;
  bool operator==(const ReplayEpoch&) const = default;
};

// The UTC time a sentence carries (GGA, GNS, RMC, GLL, ZDA, GST, GBS, GRS of
// any talker), normalised so that "123519" and "123519.00" compare equal;
// empty for sentences without one (GSA, GSV, VTG, proprietary ones) or with
// an empty or malformed time field.
std::string SentenceTime(std::string_view sentence);

// The sentence with its UTC time (and RMC's and ZDA's date) set to `utc`,
// seconds since 1970; a fraction keeps its number of digits, as zeros. A
// checksum, if there was one, is computed anew. Sentences without a time
// come back unchanged.
std::string StampedWithTime(std::string_view sentence, long long utc);

// Cuts file text into epochs. Lines may end in LF or CR LF; lines that do
// not start with "$" (blank lines, notes, AIS) are skipped. A sentence
// without a time joins the current epoch; an epoch that has no time yet
// takes the first one that comes.
std::vector<ReplayEpoch> ParseEpochs(std::string_view text);

struct ReplayOptions {
  // Epochs per second; 0 leaves the pace to the baud rate alone.
  double Rate = 1.0;
  // Line speed in bit/s (10 bits per byte on an 8N1 line); 0 is unlimited.
  long Baud = 0;
  bool Loop = false;
};

// Time as the replay sees it: seconds on a monotonic scale.
class ReplayTimer {
 public:
  virtual ~ReplayTimer() = default;
  virtual double Now() = 0;
  // Blocks until the scale reaches `due`; false when the replay must stop.
  virtual bool WaitUntil(double due) = 0;
};

// Where the bytes go; false when they cannot be written and the replay must stop.
using ReplayWriter = std::function<bool(const std::string& bytes)>;

enum class ReplayEnd { EndOfFile, Stopped, WriteFailed };

// Writes each sentence followed by CR LF when it is due: epoch k (counted
// over loops) starts Rate^-1 * k seconds after the start, and a sentence
// starts no earlier than the line has finished sending the one before.
ReplayEnd Replay(const std::vector<ReplayEpoch>& epochs, const ReplayOptions& options,
                 ReplayTimer& timer, const ReplayWriter& write);

}  // namespace replay
