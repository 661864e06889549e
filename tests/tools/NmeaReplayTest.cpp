/*
 * Tests the replay logic as plain functions, with no device and no real clock. SentenceTime and
 * ParseEpochs turn text into timed groups, Replay plays such groups through a timer and a write
 * callback, and StampedWithTime rewrites a sentence for a given moment. The pacing tests share
 * ScriptedTimer, which jumps ahead instead of sleeping and notes each due time, so a schedule can
 * be compared as plain numbers. A replay here ends in one of three ways: the track runs out, the
 * timer refuses to wait, or a write fails.
 */
#include "tools/NmeaReplay.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace replay;

// Found by argument-dependent lookup, so beside the type, outside the anonymous namespace.
void PrintTo(const ReplayEpoch& e, std::ostream* os) {
  *os << "{" << e.Time << ":";
  for (const auto& s : e.Sentences) *os << " " << s;
  *os << "}";
}

namespace {

TEST(NmeaReplaySentenceTimeTest, TakesTheTimeFieldOfTimedSentences) {
  // The time is field 1 in most of these types but field 5 in GLL. Trailing zeros of the decimals
  // go, so 123519.00 and 123519 give the same text while 123519.50 gives 123519.5. A time that is
  // empty, short, or mixed with letters gives an empty string, as does a type without a time.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", "123519"},
      {"$GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,*5A", "123519"},
      {"$GPRMC,123519.000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,*6A", "123519"},
      {"$GNRMC,123519.50,A,4807.038,N,01131.000,E,0.0,0.0,230394,,,A*6A", "123519.5"},
      {"$GPGLL,4916.45,N,12311.12,W,225444,A*31", "225444"},
      {"$GPZDA,201530.00,04,07,2002,00,00*60", "201530"},
      {"$GPRMC,123519*00", "123519"},  // checksum straight after the time
      // no time to be had
      {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", ""},
      {"$GPGSV,2,1,08,01,40,083,46,02,17,308,41*75", ""},
      {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", ""},
      {"$PGRME,15.0,M,45.0,M,25.0,M*1C", ""},
      {"$GPGGA,,,,,,0,00,99.99,,,,,,*48", ""},
      {"$GPGGA,12a519,4807.038,N*00", ""},
      {"$GPGGA,1235,4807.038,N*00", ""},
      {"$GPGGA,123519x5,4807.038,N*00", ""},
      {"$GPGGA", ""},
      {"$", ""},
  };
  for (const auto& [sentence, time] : cases) EXPECT_EQ(SentenceTime(sentence), time) << sentence;
}

struct EpochCase {
  const char* Name;
  std::string Text;
  std::vector<ReplayEpoch> Expected;
};

TEST(NmeaReplayParseEpochsTest, GroupsSentencesByTheirUtcTime) {
  const std::string gga1 = "$GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4A";
  const std::string rmc1 = "$GPRMC,100000,A,4807.038,N,01131.000,E,0.0,0.0,140624,,*11";
  const std::string gsa = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";
  const std::string gsv = "$GPGSV,1,1,02,01,40,083,46,02,17,308,41*7A";
  const std::string gga2 = "$GPGGA,100001,4807.039,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4B";
  const std::string gns1 = "$GNGNS,100000.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,*5A";

  // A sentence without a time joins the epoch before it, or the first timed one when it leads the
  // file. Times are compared with the current epoch only, which is why a time that returns later
  // opens a new one. A sentence must begin with $ in the first column: the indented GSA and the
  // !AIVDM line are both skipped.
  const std::vector<EpochCase> cases = {
      {"one fix", rmc1 + "\r\n" + gga1 + "\r\n" + gsa + "\r\n", {{"100000", {rmc1, gga1, gsa}}}},
      {"new time starts an epoch",
       gga1 + "\r\n" + gsa + "\r\n" + gga2 + "\r\n" + gsv + "\r\n",
       {{"100000", {gga1, gsa}}, {"100001", {gga2, gsv}}}},
      {"LF, CR LF, no final line end",
       gga1 + "\n" + rmc1 + "\r\n" + gga2,
       {{"100000", {gga1, rmc1}}, {"100001", {gga2}}}},
      {"other lines skipped",
       "# captured on the roof\n\n  " + gsa +
           "\n!AIVDM,1,1,,A,15M67FC000G?ufbE`FepT@3n00Sa,0*5C\n" + gga1 + "\n\n",
       {{"100000", {gga1}}}},
      {"untimed lead-in takes the first time",
       gsv + "\n" + gsa + "\n" + gga1 + "\n" + gga2 + "\n",
       {{"100000", {gsv, gsa, gga1}}, {"100001", {gga2}}}},
      {"decimals of the same second", gga1 + "\n" + gns1 + "\n", {{"100000", {gga1, gns1}}}},
      {"only untimed sentences", gsa + "\n" + gsv + "\n", {{"", {gsa, gsv}}}},
      {"the same time again later is a new epoch",
       gga1 + "\n" + gga2 + "\n" + gga1 + "\n",
       {{"100000", {gga1}}, {"100001", {gga2}}, {"100000", {gga1}}}},
      {"nothing to play", "hello\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEpochs(c.Text), c.Expected) << c.Name;
}

// Hands out time on demand: a wait jumps the clock to the due time; a write
// may take time of its own.
class ScriptedTimer final : public ReplayTimer {
 public:
  double Now() override { return Now_; }
  bool WaitUntil(double due) override {
    // Grants WaitsLeft waits and refuses the next, which is how a test stops a looping replay. A
    // refused wait is not recorded in Dues.
    if (WaitsLeft-- == 0) return false;
    Dues.push_back(due - Start);
    // A due time already past leaves the clock alone, so time never runs backwards after Spend().
    if (due > Now_) Now_ = due;
    return true;
  }
  void Spend(double seconds) { Now_ += seconds; }

  const double Start = 1000.0;
  int WaitsLeft = 1000;
  std::vector<double> Dues;  // relative to Start

 private:
  // Start is declared above and therefore initialized before it is read here.
  double Now_ = Start;
};

// Three epochs of two sentences, each 20 bytes with CR LF.
std::vector<ReplayEpoch> ThreeEpochs() {
  return {{"000001", {"$GPGGA,000001,A*00", "$GPGSA,000001,A*00"}},
          {"000002", {"$GPGGA,000002,A*00", "$GPGSA,000002,A*00"}},
          {"000003", {"$GPGGA,000003,A*00", "$GPGSA,000003,A*00"}}};
}

struct PaceCase {
  const char* Name;
  ReplayOptions Options;
  std::vector<double> Dues;
};

TEST(NmeaReplayTest, PacesSentencesByEpochAndLineSpeed) {
  // The options are epochs a second, line speed in bits a second, and looping; a zero switches
  // that limit off. A sentence is due at the start of its epoch or when the line is free again,
  // whichever is later. At 4800 bit/s, 20 bytes take 20 / 480 s, so the line idles until the next
  // second. At 400 bit/s an epoch's 40 bytes fill its second exactly, and at 200 bit/s the line
  // alone sets the pace.
  const std::vector<PaceCase> cases = {
      {"one epoch a second", {1.0, 0, false}, {0, 0, 1, 1, 2, 2}},
      {"four epochs a second", {4.0, 0, false}, {0, 0, 0.25, 0.25, 0.5, 0.5}},
      // 200 bit/s = 20 bytes/s: each 20-byte sentence holds the line for one second
      {"line speed alone", {0.0, 200, false}, {0, 1, 2, 3, 4, 5}},
      {"line fast enough for the epochs",
       {1.0, 4800, false},
       {0, 20 / 480.0, 1, 1 + 20 / 480.0, 2, 2 + 20 / 480.0}},
      {"line slower than the epochs", {1.0, 200, false}, {0, 1, 2, 3, 4, 5}},
      {"line at half the epochs' need", {1.0, 400, false}, {0, 0.5, 1, 1.5, 2, 2.5}},
  };
  for (const auto& c : cases) {
    ScriptedTimer timer;
    std::string written;
    const ReplayEnd end = Replay(ThreeEpochs(), c.Options, timer, [&](const std::string& bytes) {
      written += bytes;
      return true;
    });
    EXPECT_EQ(end, ReplayEnd::EndOfFile) << c.Name;
    ASSERT_EQ(timer.Dues.size(), c.Dues.size()) << c.Name;
    // The fractions are not exact in binary, hence a tolerance instead of equality.
    for (std::size_t i = 0; i < c.Dues.size(); ++i)
      EXPECT_NEAR(timer.Dues[i], c.Dues[i], 1e-9) << c.Name << ", sentence " << i;
    EXPECT_EQ(written.substr(0, 40), "$GPGGA,000001,A*00\r\n$GPGSA,000001,A*00\r\n") << c.Name;
    EXPECT_EQ(written.size(), 6u * 20u) << c.Name;
  }
}

TEST(NmeaReplayTest, KeepsToTheScheduleAfterASlowWrite) {
  ScriptedTimer timer;
  bool first = true;
  Replay(ThreeEpochs(), {1.0, 0, false}, timer, [&](const std::string&) {
    // The clock stands at 1.5 after the first write. The second epoch is still due at 1 and goes
    // out at once, and the third is back on time at 2.
    if (first) timer.Spend(1.5);  // stalled: the second epoch is already late
    first = false;
    return true;
  });
  // Later epochs are not pushed back by the stall.
  EXPECT_EQ(timer.Dues, (std::vector<double>{0, 0, 1, 1, 2, 2}));
}

TEST(NmeaReplayTest, LoopsWithoutBreakingThePaceUntilStopped) {
  ScriptedTimer timer;
  // Six waits play the file once and three more reach the third sentence of the second round; the
  // tenth is refused and gives Stopped.
  timer.WaitsLeft = 9;
  std::vector<std::string> written;
  const ReplayEnd end = Replay(ThreeEpochs(), {2.0, 0, true}, timer, [&](const std::string& b) {
    written.push_back(b);
    return true;
  });
  EXPECT_EQ(end, ReplayEnd::Stopped);
  ASSERT_EQ(written.size(), 9u);
  EXPECT_EQ(written[6], written[0]);  // the file starts again after its last epoch
  EXPECT_EQ(written[8], written[2]);
  // At two epochs a second the second round begins at 1.5, one epoch step after the last one began
  // at 1, with no gap or overlap at the seam.
  EXPECT_EQ(timer.Dues, (std::vector<double>{0, 0, 0.5, 0.5, 1, 1, 1.5, 1.5, 2}));
}

TEST(NmeaReplayTest, StopsWhenTheOutputFails) {
  ScriptedTimer timer;
  int writes = 0;
  // The third write reports failure and no fourth may follow, although looping is on.
  const ReplayEnd end = Replay(ThreeEpochs(), {1.0, 0, true}, timer,
                               [&](const std::string&) { return ++writes < 3; });
  EXPECT_EQ(end, ReplayEnd::WriteFailed);
  EXPECT_EQ(writes, 3);
}

TEST(NmeaReplayTest, EmptyTrackEndsAtOnceEvenWhenLooping) {
  ScriptedTimer timer;
  // Looping over no epochs would spin forever without a single wait, so an empty track has to end
  // the replay despite the loop option.
  EXPECT_EQ(Replay({}, {1.0, 0, true}, timer, [](const std::string&) { return true; }),
            ReplayEnd::EndOfFile);
  EXPECT_TRUE(timer.Dues.empty());
}

TEST(NmeaReplayStampTest, TimeDateAndChecksumOfTimedSentences) {
  constexpr long long k2026Dec17At210938 = 1797541778;
  // Only the whole seconds change: decimals such as .00 stay. RMC also gets its date as 171226,
  // and ZDA its day, month and year fields. The checksum is an XOR of the characters, so 123519
  // becoming 210938 flips 0C and turns 47 into 4B. A sentence that came without a checksum stays
  // without one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
       "$GPGGA,210938,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4B"},
      {"$GNRMC,104500.00,A,5230.9763,N,01322.6664,E,9.7,100.0,140624,,,A*45",
       "$GNRMC,210938.00,A,5230.9763,N,01322.6664,E,9.7,100.0,171226,,,A*40"},
      {"$GPZDA,104500.00,14,06,2024,00,00", "$GPZDA,210938.00,17,12,2026,00,00"},
      {"$GPGLL,4916.45,N,12311.12,W,225444,A", "$GPGLL,4916.45,N,12311.12,W,210938,A"},
      // No time: as it was, checksum and all.
      {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39",
       "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39"},
  };
  for (const auto& [sentence, stamped] : cases)
    EXPECT_EQ(StampedWithTime(sentence, k2026Dec17At210938), stamped) << sentence;
}

}  // namespace
