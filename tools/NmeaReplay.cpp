/*
 * Turns NMEA text into epochs and plays them on a schedule, using a clock and an output supplied
 * by the caller. ParseEpochs groups lines by what SentenceTime finds in them, and Replay walks the
 * groups, waiting and then writing for each sentence. StampedWithTime stands apart from that path:
 * a caller applies it to a sentence on its way out. The functions keep no state between calls; the
 * constant kTimeFields table decides which sentences count as timed.
 */
#include "tools/NmeaReplay.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace replay {

namespace {

struct TimeField {
  std::string_view Type;
  int Field;
};

// Where each sentence type keeps its UTC time, counted as fields after the address.
constexpr std::array<TimeField, 8> kTimeFields{{{"GGA", 1},
                                                {"GNS", 1},
                                                {"RMC", 1},
                                                {"GLL", 5},
                                                {"ZDA", 1},
                                                {"GST", 1},
                                                {"GBS", 1},
                                                {"GRS", 1}}};

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Index 0 is the address, so in "$GPGLL,4916.45,N" index 1 gives "4916.45". A field that is
// missing and one that is blank both come back empty. The view points into the sentence and must
// not outlive it.
std::string_view Field(std::string_view sentence, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = sentence.find(',', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  const std::size_t end = sentence.find_first_of(",*", start);
  return sentence.substr(start,
                         end == std::string_view::npos ? sentence.size() - start : end - start);
}

}  // namespace

std::string SentenceTime(std::string_view sentence) {
  // "$" + two-letter talker + three-letter type; proprietary "$P..." sentences have no talker.
  const std::string_view address = Field(sentence, 0);
  if (address.size() != 6 || address[0] != '$' || address[1] == 'P') return {};
  const std::string_view type = address.substr(3);
  const auto* const known = std::find_if(kTimeFields.begin(), kTimeFields.end(),
                                         [&](const TimeField& f) { return f.Type == type; });
  if (known == kTimeFields.end()) return {};

  const std::string_view time = Field(sentence, known->Field);
  // Only the first six characters must be digits here; what may follow them is checked below.
  if (time.size() < 6 || !std::all_of(time.begin(), time.begin() + 6, IsDigit)) return {};
  std::string result(time.substr(0, 6));
  if (time.size() == 6) return result;
  // "123519.50" becomes "123519.5" and "123519.00" becomes "123519", while "123519x" is refused as
  // a whole.
  if (time[6] != '.') return {};
  std::string_view fraction = time.substr(7);
  if (!std::all_of(fraction.begin(), fraction.end(), IsDigit)) return {};
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (!fraction.empty()) result.append(".").append(fraction);
  return result;
}

std::string StampedWithTime(std::string_view sentence, long long utc) {
  if (SentenceTime(sentence).empty()) return std::string(sentence);
  // The cut at 3 and the unchecked lookup below rely on the test above: a sentence with a time has
  // a six-character address and a type in the table.
  const std::string_view type = Field(sentence, 0).substr(3);
  const int timeField =
      std::find_if(kTimeFields.begin(), kTimeFields.end(), [&](const TimeField& f) {
        return f.Type == type;
      })->Field;
  const std::time_t seconds = static_cast<std::time_t>(utc);
  std::tm t{};
  gmtime_r(&seconds, &t);
  const auto two = [](int value) {
    char text[8];
    // tm_year counts from 1900, so 2024 is 124 and the remainder makes it "24".
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return std::string(text);
  };
  const std::size_t star = sentence.find('*');
  const std::string_view body = sentence.substr(0, star);
  std::string out;
  int index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    const std::string_view field =
        body.substr(start, comma == std::string_view::npos ? body.size() - start : comma - start);
    if (index > 0) out += ',';
    if (index == timeField) {
      out += two(t.tm_hour) + two(t.tm_min) + two(t.tm_sec);
      // Seven is the six digits plus the point: "123519.00" has nine characters and gets ".00".
      if (field.size() > 7) out += "." + std::string(field.size() - 7, '0');
    } else if (type == "RMC" && index == 9 && !field.empty()) {
      out += two(t.tm_mday) + two(t.tm_mon + 1) + two(t.tm_year);
    } else if (type == "ZDA" && index >= 2 && index <= 4 && !field.empty()) {
      out += index == 2   ? two(t.tm_mday)
             : index == 3 ? two(t.tm_mon + 1)
                          : std::to_string(1900 + t.tm_year);
    } else {
      out += field;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  if (star != std::string_view::npos) {
    unsigned sum = 0;
    // The sum is the XOR of the characters between "$" and "*", hence the start at 1; "*" has not
    // been appended yet.
    for (std::size_t i = 1; i < out.size(); ++i) sum ^= static_cast<unsigned char>(out[i]);
    char text[8];
    std::snprintf(text, sizeof text, "*%02X", sum);
    out += text;
  }
  return out;
}

std::vector<ReplayEpoch> ParseEpochs(std::string_view text) {
  std::vector<ReplayEpoch> epochs;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] != '$') continue;

    const std::string time = SentenceTime(line);
    // A new epoch needs two known times that differ. Times 123519, none, 123519, 123520 give two
    // epochs, of three sentences and one.
    if (epochs.empty() ||
        (!time.empty() && !epochs.back().Time.empty() && time != epochs.back().Time)) {
      epochs.push_back({time, {}});
    } else if (epochs.back().Time.empty()) {
      epochs.back().Time = time;
    }
    epochs.back().Sentences.emplace_back(line);
  }
  return epochs;
}

ReplayEnd Replay(const std::vector<ReplayEpoch>& epochs, const ReplayOptions& options,
                 ReplayTimer& timer, const ReplayWriter& write) {
  const double start = timer.Now();
  const double bytesPerSecond = options.Baud > 0 ? static_cast<double>(options.Baud) / 10.0 : 0.0;
  double lineFree = start;  // when the line has finished sending what was written
  long long epochIndex = 0;
  do {
    for (const ReplayEpoch& epoch : epochs) {
      // Computed from the index rather than added up, so rounding and late wake-ups do not
      // accumulate. At Rate 2, epoch 3 starts 1.5 s after the start.
      const double epochStart =
          options.Rate > 0 ? start + static_cast<double>(epochIndex) / options.Rate : start;
      ++epochIndex;
      for (const std::string& sentence : epoch.Sentences) {
        const double due = std::max(epochStart, lineFree);
        if (!timer.WaitUntil(due)) return ReplayEnd::Stopped;
        const std::string bytes = sentence + "\r\n";
        if (!write(bytes)) return ReplayEnd::WriteFailed;
        // Counted from the due time, not from when the write returned. At 9600 baud the line
        // carries 960 bytes a second, so 48 bytes keep it busy for 0.05 s; an epoch too long for
        // its slot delays the next one.
        if (bytesPerSecond > 0) lineFree = due + static_cast<double>(bytes.size()) / bytesPerSecond;
      }
    }
  } while (options.Loop && !epochs.empty());
  return ReplayEnd::EndOfFile;
}

}  // namespace replay
