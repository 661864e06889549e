// The decoder, its conversions and the opt-in modern-receiver rules.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <locale>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ReceiverFixtures.h"
#include "beacon/outputs/ChronySample.h"
#include "beacon/receiver/FixDetails.h"

using namespace interfaces;
using namespace posicast;

namespace {

// The closing carriage return ends the sentence for the receiver. Tests that cut or insert bytes
// count positions from the end of this string: the last four characters are the star, two checksum
// digits and that return.
const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
// Same time and place as Gga, so results can be compared field by field. The date reads day,
// month, year: 23 March 1994.
const std::string Rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r";
// It carries no checksum and its time has a fraction, which the decoder drops: 123519.00 is
// expected as 123519, just as from Gga.
const std::string Gns = "$GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,\r";

// The fix every example sentence describes, as far as GGA sets it.
PositionState GgaFix() {
  // Speed is left at its constructed value because GGA has none. The tests compare whole
  // PositionState values, so a field that a sentence leaves alone must stay untouched here too.
  PositionState s;
  s.PTime = "123519";
  // Degrees and minutes share one number: 4807.038 is 48 degrees and 7.038 minutes, and 48 + 7.038
  // / 60 = 48.1173, kept as text with five decimals.
  s.PLat = "48.11730";
  s.HLat = "N";
  // 01131.000 is 11 degrees and 31 minutes: 11 + 31 / 60 = 11.516666..., rounded in the fifth
  // decimal.
  s.PLon = "11.51667";
  s.HLon = "E";
  s.PValid = true;
  s.NumSats = 8;
  s.Hdop = "0.9";
  s.Height = "545.4";
  return s;
}

// RMC has no satellite count, dilution or height, so these go back to what a fresh receiver holds,
// while time and place equal those of GGA.
PositionState RmcFix() {
  PositionState s = GgaFix();
  s.NumSats = 0;
  s.Hdop = "";
  s.Height = "";
  // 22.4 knots come to about 41.51 km/h with the factor that kSpeedCases pins down, and the result
  // is rounded to a whole number.
  s.Speed = "42";
  return s;
}

// A GGA of quality 0 with empty coordinates. Empty text converts to 0.00000, so the coordinates
// are not blank; only PValid, left false, tells that this is no place.
PositionState NoFix() {
  PositionState s;
  s.PTime = "123520";
  s.PLat = "0.00000";
  s.PLon = "0.00000";
  s.Hdop = "99.99";
  return s;
}

// Takes its state by value, so the caller's copy is unchanged. A sentence that denies the fix
// still has its coordinates decoded; just the validity differs.
PositionState WithValid(PositionState s, bool valid) {
  s.PValid = valid;
  return s;
}

// A GGA fix whose coordinates read otherwise; valid only as a place.
PositionState GgaAt(const std::string& lat, const std::string& lon, bool valid) {
  // The two kinds of unusable coordinate differ: "0.00000" is what missing or non-numeric text
  // gives, and an empty string is what a number beyond the globe gives.
  PositionState s = GgaFix();
  s.PLat = lat;
  s.PLon = lon;
  s.PValid = valid;
  return s;
}

// What a sentence cut short after its first fields leaves.
PositionState CutShort(const std::string& time, const std::string& lat, const std::string& speed) {
  // Fields that were cut off read as empty, so the longitude becomes 0.00000. The speed depends on
  // the type: RMC converts its missing field to 0, while GGA leaves the constructed -1.
  PositionState s;
  s.PTime = time;
  s.PLat = lat;
  s.PLon = "0.00000";
  s.Speed = speed;
  return s;
}

// A speed beyond 64 bits: the time stays, the position is cleared.
PositionState Overflowed() {
  // The coordinates keep their constructed empty text and Speed becomes empty instead of -1, the
  // same outcome that ClearPosition gives.
  PositionState s;
  s.PTime = "123519";
  s.Speed = "";
  return s;
}

// One sentence fed to a fresh receiver and the whole state it must leave. The receive time depends
// on the rig's clock, so it can't be written into the table.
struct DecodeCase {
  const char* name;
  std::string sentence;
  PositionState expected;  // PLastRecTime is checked through fixMoves
  bool fixMoves;           // PLastRecTime becomes now
};

class DecoderTableTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTableTest, SetsPositionState) {
  const DecodeCase& c = GetParam();
  ReceiverRig r;
  // Read before the clock moves, so that a sentence which must not refresh the fix can be told
  // from one that must.
  const SteadyTime constructed = r.Rx.Position().PLastRecTime;
  // Without this step, a fix refreshed now and one refreshed earlier could not be told apart by a
  // clock that stands still.
  r.Clock.AdvanceMs(5000);
  r.Feed(c.sentence);

  PositionState expected = c.expected;
  // A valid fix takes the rig's present time; otherwise the constructed value has to survive the
  // sentence.
  expected.PLastRecTime = c.fixMoves ? r.Clock.Steady() : constructed;
  EXPECT_EQ(r.Rx.Position(), expected) << c.sentence;
}

// Checksums are not enforced here, so sentences ending in *00 or in no checksum decode as well.
// GNS counts as a fix once one mode letter is not N, as in AN or NNNA. The range limits are tight:
// 9000.6 is 90 + 0.6 / 60 = 90.01 degrees and -18000.6 is -180.01, both refused, while exactly 90
// and 180 pass. The case name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sentences, DecoderTableTest,
    testing::Values(
        DecodeCase{"Gga", Gga, GgaFix(), true}, DecodeCase{"Rmc", Rmc, RmcFix(), true},
        DecodeCase{"Gns", Gns, GgaFix(), true},
        DecodeCase{"GgaNoFix", "$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r", NoFix(), false},
        DecodeCase{"GnsNN", "$GNGNS,123519.00,4807.038,N,01131.000,E,NN,08,0.9,545.4,46.9,,\r",
                   WithValid(GgaFix(), false), false},
        DecodeCase{"GnsAN", "$GNGNS,123519.00,4807.038,N,01131.000,E,AN,08,0.9,545.4,46.9,,\r",
                   GgaFix(), true},
        DecodeCase{"RmcVoid",
                   "$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*7D\r",
                   WithValid(RmcFix(), false), false},
        DecodeCase{"SpeedBeyond64Bits",
                   "$GPRMC,123519,A,4807.038,N,01131.000,E,1e19,084.4,230394,,W*00\r", Overflowed(),
                   false},
        // Other talkers and types decode nothing.
        DecodeCase{"GgaOfGN", "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r",
                   PositionState{}, false},
        DecodeCase{"GnsOfGP", "$GPGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,\r",
                   PositionState{}, false},
        DecodeCase{"RmcOfGN",
                   "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74\r",
                   PositionState{}, false},
        DecodeCase{"LowerCase",
                   "$gpgga,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r",
                   PositionState{}, false},
        // One mode letter per constellation: no fix only when every one is "N".
        DecodeCase{"GnsModeN", "$GNGNS,123519.00,4807.038,N,01131.000,E,N,08,0.9,545.4,46.9,,\r",
                   WithValid(GgaFix(), false), false},
        DecodeCase{"GnsModeNNN",
                   "$GNGNS,123519.00,4807.038,N,01131.000,E,NNN,08,0.9,545.4,46.9,,\r",
                   WithValid(GgaFix(), false), false},
        DecodeCase{"GnsModeNNNN",
                   "$GNGNS,123519.00,4807.038,N,01131.000,E,NNNN,08,0.9,545.4,46.9,,\r",
                   WithValid(GgaFix(), false), false},
        DecodeCase{"GnsModeEmpty", "$GNGNS,123519.00,4807.038,N,01131.000,E,,08,0.9,545.4,46.9,,\r",
                   WithValid(GgaFix(), false), false},
        DecodeCase{"GnsModeNNNA",
                   "$GNGNS,123519.00,4807.038,N,01131.000,E,NNNA,08,0.9,545.4,46.9,,\r", GgaFix(),
                   true},
        // A fix needs a latitude and a longitude, each a number on the globe.
        DecodeCase{"GgaCutInTheLatitude", "$GPGGA,123521,4807.038\r",
                   CutShort("123521", "48.11730", "-1"), false},
        DecodeCase{"RmcCutAfterTheTime", "$GPRMC,123521\r", CutShort("123521", "0.00000", "0"),
                   false},
        DecodeCase{"GgaWithoutLongitude", "$GPGGA,123519,4807.038,N,,E,1,08,0.9,545.4,M,46.9,M,,\r",
                   GgaAt("48.11730", "0.00000", false), false},
        DecodeCase{"GgaLatitudeNotANumber",
                   "$GPGGA,123519,N,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
                   GgaAt("0.00000", "11.51667", false), false},
        DecodeCase{"GgaLatitudeBeyondThePole",
                   "$GPGGA,123519,9000.6,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
                   GgaAt("", "11.51667", false), false},
        DecodeCase{"GgaLatitudeOfFourThousandDigits",
                   "$GPGGA,123519,1e4000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
                   GgaAt("", "11.51667", false), false},
        DecodeCase{"GnsLongitudeBeyondTheDateLine",
                   "$GNGNS,123519.00,4807.038,N,-18000.6,E,AA,08,0.9,545.4,46.9,,\r",
                   GgaAt("48.11730", "", false), false},
        DecodeCase{"RmcLongitudeOfFourThousandDigits",
                   "$GPRMC,123519,A,4807.038,N,1e4000,E,022.4,084.4,230394,003.1,W\r",
                   WithValid(
                       [] {
                         // Only the longitude goes blank. Time, latitude and speed of the same
                         // sentence are still taken, and the missing coordinate alone makes the
                         // fix invalid.
                         PositionState s = RmcFix();
                         s.PLon = "";
                         return s;
                       }(),
                       false),
                   false},
        DecodeCase{"GgaOnThePoleAndTheDateLine",
                   "$GPGGA,123519,9000.000,N,18000.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
                   GgaAt("90.00000", "180.00000", true), true},
        // The line end is no part of a field; a control byte inside spoils
        // the whole sentence.
        DecodeCase{"GgaCutInTheTime", "$GPGGA,1235\r", CutShort("1235", "0.00000", "-1"), false},
        DecodeCase{"GgaCutAfterHdop", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9\r",
                   [] {
                     // The height lies behind the cut and reads as empty. Both coordinates arrived
                     // whole, so the fix counts as valid all the same.
                     PositionState s = GgaFix();
                     s.Height = "";
                     return s;
                   }(),
                   true},
        DecodeCase{"LineFeedBeforeTheCarriageReturn", Gga.substr(0, Gga.size() - 1) + "\n\r",
                   GgaFix(), true},
        DecodeCase{"LineFeedInAField",
                   "$GPGGA,123519,4807.038,N\n199 Posicast " POSICAST_VERSION
                   "   closing. Good bye.,01131.000,E,"
                   "1,08,0.9,545.4,M,46.9,M,,*47\r",
                   PositionState{}, false}),
    [](const auto& param) { return param.param.name; });

// GSV sets nothing in the position, yet its arrival shows that the receiver is alive, so a fix
// that is still valid gets a new receive time.
TEST(DecoderTest, AnySentenceRefreshesAValidFix) {
  ReceiverRig r;
  r.Feed(Gga);
  // The 7 seconds make the refresh visible: had GSV been ignored entirely, PLastRecTime would
  // still be that of the GGA.
  r.Clock.AdvanceMs(7000);
  r.Feed("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r");
  EXPECT_EQ(r.Rx.Position().PLastRecTime, r.Clock.Steady());
  EXPECT_EQ(r.Rx.Position().PTime, "123519");
}

// The speed of about 1e20 knots doesn't fit 64 bits, so its conversion fails in the middle of the
// sentence. By then the time is already stored, which is why PTime reads 123600 although the
// position is cleared.
TEST(DecoderTest, FailedSentenceIsAbsorbedAndTheNextDecodes) {
  ReceiverRig r;
  r.Feed(Gga);
  r.Feed("$GPRMC,123600,A,4807.038,N,01131.000,E,99999999999999999999,084.4,230394,,W*00\r");
  EXPECT_FALSE(r.Rx.Position().PValid);
  EXPECT_EQ(r.Rx.Position().PTime, "123600");
  EXPECT_EQ(r.Rx.Position().NumSats, 8);  // RMC leaves the count alone, even when it fails
  // The failure must leave nothing behind in the receiver: the same GGA as at the start gives the
  // full fix again.
  r.Feed(Gga);
  EXPECT_EQ(r.Rx.Position().PLat, "48.11730");
  EXPECT_TRUE(r.Rx.Position().PValid);
}

// GGA and RMC together fill every group of fields first, so that each one that ClearPosition
// empties had something in it.
TEST(DecoderTest, ClearPositionKeepsTimeSatellitesAndLastFix) {
  ReceiverRig r;
  r.Feed(Gga);
  r.Feed(Rmc);
  const SteadyTime last = r.Rx.Position().PLastRecTime;
  r.Rx.ClearPosition();
  PositionState expected;
  expected.PTime = "123519";
  expected.NumSats = 8;
  // A cleared speed is empty, which differs from the constructed -1 that a receiver holds before
  // any RMC.
  expected.Speed = "";
  expected.PLastRecTime = last;
  EXPECT_EQ(r.Rx.Position(), expected);
}

// GGA has 14 commas and so fields 0 to 14. Field 13 is empty and still keeps its place, so the
// positions of later fields don't shift. The checksum stays in the last field, without the
// carriage return.
TEST(DecoderTest, FieldsStayInPlaceWithTheChecksumOnTheLast) {
  ReceiverRig r;
  r.Feed(Gga);
  const auto& f = r.Rx.SentenceFields();
  EXPECT_EQ(f[0], "$GPGGA");
  EXPECT_EQ(f[13], "");
  EXPECT_EQ(f[14], "*47");
  // One past the last field of this sentence can still be read and is empty; this is how a
  // sentence cut short is seen as having empty fields.
  EXPECT_EQ(f[15], "");
}

// The three places are the start of the time field, the end of the hemisphere field right after N,
// and the gap between the star and the first checksum digit. A control byte spoils the sentence
// wherever it stands, even behind the data.
TEST(DecoderTest, SentenceWithAControlByteInsideDecodesNothing) {
  for (const char control : {'\0', '\t', '\n', '\x1b', '\x7f'}) {
    for (const std::size_t at : {std::size_t{7}, Gga.find(",N,") + 2, Gga.size() - 3}) {
      std::string damaged = Gga;
      // This overload takes a count and a character, so the zero byte goes in as a real byte and
      // doesn't end the string.
      damaged.insert(at, 1, control);
      // A new receiver for each combination: a fix left over from an earlier one would hide that a
      // sentence decoded nothing.
      ReceiverRig r;
      r.Feed(damaged);
      EXPECT_EQ(r.Rx.Position().PTime, "000000") << int(control) << " at " << at;
      EXPECT_FALSE(r.Rx.Position().PValid) << int(control) << " at " << at;
    }
  }
}

TEST(DecoderTest, ConstructionValues) {
  ReceiverRig r;
  PositionState expected;
  // A new receiver claims its last fix was three days ago, so that nothing looks recent before the
  // first valid sentence. The rig's clock has not moved since construction, which makes the sum
  // exact.
  expected.PLastRecTime = r.Clock.Steady() - std::chrono::hours(72);
  EXPECT_EQ(r.Rx.Position(), expected);
  EXPECT_FALSE(r.Rx.RawMode());
  EXPECT_EQ(r.Rx.RxBuffer(), "");
  EXPECT_EQ(r.Rx.BusyCount(), 0);
}

// --- conversions ---

struct ConversionCase {
  std::string text;
  std::string expected;
};

// The last two digits before the point are minutes: 12311.12 is 123 + 11.12 / 60 = 123.18533, and
// 0.5 is half a minute, 0.00833. The text may use an exponent, 1e2 being 100 and so one degree.
// Text that is not a number as a whole, such as 12,5, gives zero and not the 12 in front of the
// comma.
const ConversionCase kCoordinateCases[] = {
    {"4916.45", "49.27417"},  {"12311.12", "123.18533"}, {"-4807.038", "-48.11730"},
    {"4807.038", "48.11730"}, {"01131.000", "11.51667"}, {"", "0.00000"},
    {"N", "0.00000"},         {"0.5", "0.00833"},        {"9000", "90.00000"},
    {"1e2", "1.00000"},       {"12,5", "0.00000"},
};

const ConversionCase kSpeedCases[] = {
    {"1.0", "2"}, {"5.4", "10"},  {"0.27", "1"}, {"", "0"},    {"022.4", "42"},
    {"x", "0"},   {"-1.0", "-2"}, {"0.26", "0"}, {"1,5", "0"}, {"4e18", "7413000000000000000"},
};

// No place on Earth: no text, however many digits the number has.
const ConversionCase kBeyondCases[] = {
    {"18000", "180.00000"}, {"-18000", "-180.00000"}, {"18000.01", ""},
    {"-18000.01", ""},      {"1e4000", ""},           {"-1e4000", ""},
};

// The same conversion with a limit of 90. 9000.01 is 90.00017 degrees and is refused, and
// 12311.12, a good longitude above, is no latitude. Text that is no number still gives zero, not
// blank.
const ConversionCase kLatitudeCases[] = {
    {"9000", "90.00000"}, {"-9000", "-90.00000"}, {"9000.01", ""},
    {"-9000.01", ""},     {"12311.12", ""},       {"N", "0.00000"},
};

// Shared by the plain test and the comma-locale test, so one set of expected texts has to hold
// under both locales.
void ExpectConversions() {
  for (const auto& c : kCoordinateCases)
    EXPECT_EQ(NmeaReceiver::NmeaToDegrees(c.text), c.expected) << c.text;
  // Without a second argument the limit is 180 degrees: 18000 passes, and 18000.01, a hundredth of
  // a minute more, gives empty text.
  for (const auto& c : kBeyondCases)
    EXPECT_EQ(NmeaReceiver::NmeaToDegrees(c.text), c.expected) << c.text;
  for (const auto& c : kLatitudeCases)
    EXPECT_EQ(NmeaReceiver::NmeaToDegrees(c.text, 90), c.expected) << c.text;
  for (const auto& c : kSpeedCases)
    EXPECT_EQ(NmeaReceiver::KnotsToKmh(c.text), c.expected) << c.text;
}

TEST(DecoderConversionsTest, CoordinatesAndSpeeds) {
  ExpectConversions();
}

// The largest signed 64-bit value is about 9.22e18. 5e18 knots give about 9.27e18 and are just too
// many, whereas the 4e18 of kSpeedCases give 7.41e18 and fit. Inside the receiver this exception
// is absorbed, as FailedSentenceIsAbsorbedAndTheNextDecodes shows.
TEST(DecoderConversionsTest, SpeedBeyond64BitsFails) {
  for (const char* text : {"1e19", "-1e19", "5e18", "1e300"})
    EXPECT_THROW(NmeaReceiver::KnotsToKmh(text), std::range_error) << text;
}

// A decimal comma in the user's locale must change nothing.
class DecoderCommaLocaleTest : public testing::Test {
 protected:
  // Numbers as German writes them: comma for the decimals and a dot between groups of three
  // digits. A stream using the global locale would print 4807 as 4.807, which would show up in the
  // converted texts.
  struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };

  void SetUp() override {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied into a string before the locale changes.
    SavedC = std::setlocale(LC_ALL, nullptr);
    // Locale names and the installed set differ between systems, so the first that works is taken.
    // If none is installed, the C locale stays as it was and the test still covers the C++ side.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_ALL, name) != nullptr) break;
    // The C++ locale is set separately because this one has no name and need not change the C
    // locale. The locale object owns the facet and deletes it with its last copy.
    SavedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  void TearDown() override {
    // The C++ locale goes back first: making a named locale global also sets the C locale, so
    // restoring SavedC last leaves the C side as it was found.
    std::locale::global(SavedCpp);
    std::setlocale(LC_ALL, SavedC.c_str());
  }

  std::string SavedC;
  std::locale SavedCpp;
};

TEST_F(DecoderCommaLocaleTest, DecodesAndConvertsAsEverywhere) {
  ExpectConversions();
  ReceiverRig r;
  // Both sentences arrive in one piece. RMC adds the speed and must leave the count, dilution and
  // height of the GGA in place.
  r.Feed(Gga + Rmc);
  PositionState expected = GgaFix();
  expected.Speed = "42";
  expected.PLastRecTime = r.Clock.Steady();
  EXPECT_EQ(r.Rx.Position(), expected);
}

// --- modern receivers ---

struct TalkerCase {
  std::string sentence;
  bool decodedWithAnyTalker;
};

// By default GGA and RMC are taken from GP and GNS from GN, so all these are ignored until any
// talker is allowed. The option widens the talker only: two capital letters are required, and GSA
// still sets no position.
const TalkerCase kTalkerCases[] = {
    {"$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r", true},
    {"$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74\r", true},
    {"$GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*5B\r", true},
    {"$GAGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,*52\r", true},
    // Not a talker of two letters.
    {"$G1GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r", false},
    {"$gnGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r", false},
    {"$GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r", false},
};

TEST(DecoderModernReceiversTest, AnyTalkerDecodesOtherTalkers) {
  for (const auto& c : kTalkerCases) {
    for (const bool anyTalker : {false, true}) {
      ReceiverRig r;
      // Set explicitly in both rounds, so the first round also shows that switching it off gives
      // the default behaviour.
      r.Rx.SetAnyTalker(anyTalker);
      r.Feed(c.sentence);
      const bool decoded = anyTalker && c.decodedWithAnyTalker;
      EXPECT_EQ(r.Rx.Position().PTime, decoded ? "123519" : "000000")
          << c.sentence << " any=" << anyTalker;
      EXPECT_EQ(r.Rx.Position().PLat, decoded ? "48.11730" : "")
          << c.sentence << " any=" << anyTalker;
      EXPECT_EQ(r.Rx.Position().PValid, decoded) << c.sentence << " any=" << anyTalker;
    }
  }
}

// Quality 0 and the mode letters NN deny the fix whoever the talker is. The final RMC shows that
// the receiver was not merely ignoring the sentences.
TEST(DecoderModernReceiversTest, AnyTalkerKeepsTheTypeRules) {
  ReceiverRig r;
  r.Rx.SetAnyTalker(true);
  r.Feed("$GLGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,\r");
  EXPECT_FALSE(r.Rx.Position().PValid);
  r.Feed("$GAGNS,123519.00,4807.038,N,01131.000,E,NN,08,0.9,545.4,46.9,,\r");
  EXPECT_FALSE(r.Rx.Position().PValid);
  r.Feed("$GBRMC,123519,A,4807.038,N,01131.000,E,5.4,084.4,230394,003.1,W\r");
  EXPECT_TRUE(r.Rx.Position().PValid);
  // 5.4 knots times 1.85325 is 10.008, rounded to 10.
  EXPECT_EQ(r.Rx.Position().Speed, "10");
}

struct ChecksumCase {
  const char* name;
  std::string sentence;
  bool valid;
};

// A sentence passes when exactly two hex digits, in either case, stand between the star and the
// carriage return and match the XOR of the characters between the dollar sign and the star. In
// bodyChanged, 08 became 09, which flips the lowest bit: the sum would be 46, so *47 no longer
// fits.
const ChecksumCase kChecksumCases[] = {
    {"right", Gga, true},
    {"lowerCaseHex", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a\r",
     true},
    {"wrong", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r", false},
    {"missing", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r", false},
    {"truncated", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4\r", false},
    {"starOnly", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*\r", false},
    {"notHex", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4G\r", false},
    {"textAfter", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47 \r", false},
    {"threeDigits", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*470\r", false},
    {"bodyChanged", "$GPGGA,123519,4807.038,N,01131.000,E,1,09,0.9,545.4,M,46.9,M,,*47\r", false},
};

// The debug event comes before the check and so also reports a sentence that is dropped. The data
// event closes the batch even when nothing in it was decoded.
TEST(DecoderModernReceiversTest, CheckSumDropsBadSentencesBeforeDecoding) {
  for (const auto& c : kChecksumCases) {
    ReceiverRig r;
    r.RecordEvents();
    r.Rx.SetCheckSum(true);
    r.Feed(c.sentence);
    EXPECT_EQ(r.Rx.Position().PTime, c.valid ? "123519" : "000000") << c.name;
    std::vector<std::string> expected = {"debug " + c.sentence};
    if (!c.valid) expected.push_back("badsum " + c.sentence);
    expected.push_back("data");
    EXPECT_EQ(r.Events, expected) << c.name;
  }
}

// Checking is off unless asked for. The same damaged sentences then decode and raise no badsum
// event, which receivers that send no checksums depend on.
TEST(DecoderModernReceiversTest, WithoutCheckSumEverySentenceDecodes) {
  for (const auto& c : kChecksumCases) {
    ReceiverRig r;
    r.RecordEvents();
    r.Feed(c.sentence);
    EXPECT_EQ(r.Rx.Position().PTime, "123519") << c.name;
    EXPECT_EQ(r.Events, (std::vector<std::string>{"debug " + c.sentence, "data"})) << c.name;
  }
}

// In raw mode each sentence goes out as it came, ahead of any check: no badsum and no data event,
// and the position stays as constructed even for the sentences with a right checksum.
TEST(DecoderModernReceiversTest, RawModeRelaysWhateverTheChecksum) {
  ReceiverRig r;
  r.RecordEvents();
  r.Rx.SetRawMode(true);
  r.Rx.SetCheckSum(true);
  std::string batch;
  std::vector<std::string> expected;
  for (const auto& c : kChecksumCases) {
    batch += c.sentence;
    expected.push_back("debug " + c.sentence);
    expected.push_back("sentence " + c.sentence);
  }
  // One feed holds all the sentences, so the events also show that the batch is split at each
  // carriage return and keeps its order.
  r.Feed(batch);
  EXPECT_EQ(r.Events, expected);
  EXPECT_EQ(r.Rx.Position().PTime, "000000");
}

TEST(DecoderModernReceiversTest, BadSentenceAmongGoodOnesDoesNotTouchTheFix) {
  ReceiverRig r;
  r.RecordEvents();
  r.Rx.SetCheckSum(true);
  r.Rx.SetAnyTalker(true);
  const std::string bad = "$GNGGA,235959,0000.000,S,00000.000,W,1,03,5.0,0.0,M,0.0,M,,*00\r";
  const std::string good = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r";
  // The bad sentence comes last on purpose: if it were decoded, it would overwrite the time with
  // 235959 and the count with 3. Both belong to one batch, hence a single data event.
  r.Feed(good + bad);
  EXPECT_EQ(r.Events,
            (std::vector<std::string>{"debug " + good, "debug " + bad, "badsum " + bad, "data"}));
  EXPECT_EQ(r.Rx.Position().PTime, "123519");
  EXPECT_EQ(r.Rx.Position().NumSats, 8);
}

// The fix details of the outputs beside the main port: one epoch of
// sentences in, the details the decoder gathered out. Where the outputs'
// rules and the main port's part ways: tests/beacon/SentenceRulesTest.cpp.
struct DetailsCase {
  // What one epoch must add up to. A mode of 0 means that no usable sentence came, 1 that the
  // receiver denies a fix, 2 and 3 a fix without and with height. An absent coordinate is distinct
  // from zero, and date and time are empty when unknown.
  const char* name;
  std::vector<std::string> sentences;
  bool anyTalker;
  int mode;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::string date;
  std::string time;
};

class FixDetailsTableTest : public testing::TestWithParam<DetailsCase> {};

TEST_P(FixDetailsTableTest, GathersTheEpoch) {
  const DetailsCase& c = GetParam();
  // No listener is passed: the table looks only at the epoch being gathered, through Current, and
  // not at when it is reported.
  FixDetailsDecoder decoder;
  decoder.AnyTalker = c.anyTalker;
  for (const std::string& sentence : c.sentences) decoder.Decode(sentence);
  const FixDetails& epoch = decoder.Current();
  EXPECT_EQ(epoch.Mode(), c.mode);
  // Presence is asserted first, since reading an empty optional in the next step would be
  // undefined.
  ASSERT_EQ(epoch.Latitude.has_value(), c.latitude.has_value());
  if (c.latitude) {
    // Coordinates are numbers here, not five-decimal text as on the main port, so the tolerance is
    // far below that rounding.
    EXPECT_NEAR(*epoch.Latitude, *c.latitude, 1e-9);
  }
  ASSERT_EQ(epoch.Longitude.has_value(), c.longitude.has_value());
  if (c.longitude) {
    EXPECT_NEAR(*epoch.Longitude, *c.longitude, 1e-9);
  }
  EXPECT_EQ(epoch.Date, c.date);
  EXPECT_EQ(epoch.Time, c.time);
}

// Twelve satellite slots follow the mode 3, and empty ones stand between used ones. Behind them
// come the dilutions for position, horizontal and vertical.
const std::string Gsa3d = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r";
constexpr double kLat = 48.0 + 7.038 / 60;
constexpr double kLon = 11.0 + 31.0 / 60;

// Without a GSA the mode follows from the data: an altitude makes it 3, a position alone 2. A
// GSA's 2 overrules the altitude, and a denial by GSA or RMC gives 1 even after a good GGA, with
// the coordinates kept. In the last case, minute 60 and day 32 cost only the time and the date,
// not the fix. A hemisphere of S or W turns the sign, so 3351.500,S is -(33 + 51.5 / 60).
INSTANTIATE_TEST_SUITE_P(
    Epochs, FixDetailsTableTest,
    testing::Values(
        DetailsCase{"GgaWithAltitudeIs3d", {Gga}, false, 3, kLat, kLon, "", "12:35:19.000"},
        DetailsCase{
            "RmcAloneIs2dWithDate", {Rmc}, false, 2, kLat, kLon, "1994-03-23", "12:35:19.000"},
        DetailsCase{"GsaSaysTheMode",
                    {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r",
                     "$GPGSA,A,2,04,05,,,,,,,,,,,2.5,1.3,2.1\r"},
                    false,
                    2,
                    kLat,
                    kLon,
                    "",
                    "12:35:19.000"},
        DetailsCase{"GsaTypeOneIsNoFix",
                    {Gga, "$GPGSA,A,1,,,,,,,,,,,,,,,\r"},
                    false,
                    1,
                    kLat,
                    kLon,
                    "",
                    "12:35:19.000"},
        DetailsCase{"RmcStatusOtherThanAOrDIsNoFix",
                    {Gga, "$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,,\r"},
                    false,
                    1,
                    kLat,
                    kLon,
                    "1994-03-23",
                    "12:35:19.000"},
        DetailsCase{"SouthAndWestAreNegative",
                    {"$GPGGA,000000.50,3351.500,S,15112.600,W,2,08,0.9,5.0,M,,M,,\r"},
                    false,
                    3,
                    -(33 + 51.5 / 60),
                    -(151 + 12.6 / 60),
                    "",
                    "00:00:00.500"},
        DetailsCase{"GnTalkerIgnoredByDefault",
                    {"$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r"},
                    false,
                    0,
                    std::nullopt,
                    std::nullopt,
                    "",
                    ""},
        DetailsCase{"GnTalkerTakenWithAnyTalker",
                    {"$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r"},
                    true,
                    3,
                    kLat,
                    kLon,
                    "",
                    "12:35:19.000"},
        DetailsCase{"GnsAllNIsNoFix",
                    {"$GNGNS,123519.00,4807.038,N,01131.000,E,NN,08,0.9,545.4,46.9,,\r"},
                    false,
                    1,
                    kLat,
                    kLon,
                    "",
                    "12:35:19.000"},
        DetailsCase{"DamagedSentenceSaysNothing",
                    {"$GPGGA,123519,4807.038,N,01131\n.000,E,1,08,0.9,545.4,M,46.9,M,,\r"},
                    false,
                    0,
                    std::nullopt,
                    std::nullopt,
                    "",
                    ""},
        DetailsCase{"YearsFromEightyOnAreTheNineteenHundreds",
                    {"$GPRMC,235959.999,A,4807.038,N,01131.000,E,0.0,,311280,,\r"},
                    false,
                    2,
                    kLat,
                    kLon,
                    "1980-12-31",
                    "23:59:59.999"},
        DetailsCase{"BadTimeAndDateAreLeftOut",
                    {"$GPRMC,126019,A,4807.038,N,01131.000,E,0.0,,320194,,\r"},
                    false,
                    2,
                    kLat,
                    kLon,
                    "",
                    ""}),
    [](const testing::TestParamInfo<DetailsCase>& param) { return param.param.name; });

TEST(FixDetailsTest, RmcGivesSpeedCourseAndGsaTheDilutionsAndSatellitesUsed) {
  FixDetailsDecoder decoder;
  // RMC and GGA carry the same time and GSA carries none, so all three gather into one epoch.
  for (const std::string& s : {Rmc, Gga, Gsa3d}) decoder.Decode(s);
  const FixDetails& epoch = decoder.Current();
  // The outputs beside the main port keep knots as received; the 42 km/h of the main port would be
  // wrong here.
  EXPECT_EQ(epoch.SpeedKnots, 22.4);
  EXPECT_EQ(epoch.Course, 84.4);
  EXPECT_EQ(epoch.AltitudeMsl, 545.4);
  EXPECT_EQ(epoch.GeoidSeparation, 46.9);
  EXPECT_EQ(epoch.Quality, 1);
  EXPECT_EQ(epoch.Pdop, 2.5);
  EXPECT_EQ(epoch.Hdop, 1.3);  // GSA's, over GGA's 0.9
  EXPECT_EQ(epoch.Vdop, 2.1);
  // In the order of the slots, with the empty ones skipped.
  EXPECT_EQ(epoch.UsedPrns, (std::vector<int>{4, 5, 9, 12, 24}));
}

// Two epochs of a receiver that ends each with a GSV set; the epoch is
// reported where the time changes until the decoder knows that ending.
struct EpochRig : EpochEvents {
  // The epochs below mix GN, GP and GL talkers, most of which would be ignored by default.
  EpochRig() { Decoder.AnyTalker = true; }
  // The epoch is copied because the decoder goes on to gather the next one after this call.
  void EpochComplete(const FixDetails& epoch) override { Epochs.push_back(epoch); }
  void Feed(const std::vector<std::string>& sentences) {
    for (const std::string& s : sentences) Decoder.Decode(s);
  }
  // The decoder reports to this very rig, so a copied rig would have its epochs recorded in the
  // original.
  FixDetailsDecoder Decoder{this};
  std::vector<FixDetails> Epochs;
};

// Tests pick sentences by index: 0 is the RMC that brings a new time, 4 and 5 the GPS satellite
// set, 6 the GLONASS set that ends the epoch. The checksums are not recomputed for the given time;
// this decoder takes sentences whose sum does not match.
std::vector<std::string> EpochAt(const std::string& time) {
  return {"$GNRMC," + time + ",A,5230.9763,N,01322.6664,E,9.7,100.0,140624,,,A*45\r",
          "$GNGGA," + time + ",5230.9763,N,01322.6664,E,1,12,0.6,33.9,M,39.6,M,,*4D\r",
          "$GNGSA,A,3,06,19,11,,,,,,,,,,1.1,0.6,0.9,1*34\r",
          "$GNGSA,A,3,83,77,,,,,,,,,,,1.1,0.6,0.9,2*35\r",
          "$GPGSV,2,1,05,03,82,340,28,06,15,300,43,11,60,111,38,14,55,209,29*79\r",
          "$GPGSV,2,2,05,19,41,141,42*78\r",
          "$GLGSV,1,1,02,77,77,286,43,83,78,,*6D\r"};
}

TEST(FixDetailsEpochTest, LearnsTheLastSentenceAndReportsRightAfterIt) {
  EpochRig r;
  r.Feed(EpochAt("104500.00"));
  // The epoch is complete, but nothing tells the decoder so yet: another sentence of the same
  // second could still follow.
  EXPECT_TRUE(r.Epochs.empty());
  // The new time closes the epoch before it and teaches the decoder which sentence came last.
  r.Feed({EpochAt("104501.00")[0]});
  ASSERT_EQ(r.Epochs.size(), 1U);
  EXPECT_EQ(r.Epochs[0].Time, "10:45:00.000");
  std::vector<std::string> rest = EpochAt("104501.00");
  // The RMC of this second was already fed above; feeding it again would not match what a receiver
  // sends.
  rest.erase(rest.begin());
  r.Feed(rest);
  // No later sentence was needed this time: the GLONASS GSV is now known as the ending and
  // triggers the report itself.
  ASSERT_EQ(r.Epochs.size(), 2U);
  const FixDetails& second = r.Epochs[1];
  EXPECT_EQ(second.Time, "10:45:01.000");
  EXPECT_EQ(second.Date, "2024-06-14");
  EXPECT_EQ(second.Mode(), 3);
  // Both constellations' GSA count; a satellite with no azimuth is kept.
  EXPECT_EQ(second.UsedPrns, (std::vector<int>{6, 19, 11, 83, 77}));
  // Five GPS satellites from the set of two sentences plus two GLONASS ones.
  ASSERT_EQ(second.Satellites.size(), 7U);
  int used = 0;
  for (const SatelliteInView& s : second.Satellites) used += s.Used ? 1 : 0;
  // Satellites 3 and 14 are in view but named by no GSA, so 5 of the 7 are in use.
  EXPECT_EQ(used, 5);
  const auto prn83 = std::find_if(second.Satellites.begin(), second.Satellites.end(),
                                  [](const SatelliteInView& s) { return s.Prn == 83; });
  ASSERT_NE(prn83, second.Satellites.end());
  EXPECT_EQ(prn83->Elevation, 78.0);
  EXPECT_FALSE(prn83->Azimuth);
  EXPECT_FALSE(prn83->Snr);
}

TEST(FixDetailsEpochTest, PartialSatelliteSetIsDroppedAndTheLastWholeOneKept) {
  EpochRig r;
  r.Feed(EpochAt("104500.00"));
  r.Feed(EpochAt("104501.00"));
  ASSERT_EQ(r.Epochs.size(), 2U);
  ASSERT_EQ(r.Epochs[1].Satellites.size(), 7U);
  // The GPS set loses its first sentence; GLONASS changes.
  std::vector<std::string> third = EpochAt("104502.00");
  // Sentence 2 of a set of 3, with no sentence 1 before it, and the one after it claims a set of
  // 2. Neither can complete a GPS set.
  third[4] = "$GPGSV,2,3,05,01,10,010,10*00\r";
  third[6] = "$GLGSV,1,1,01,70,10,100,20*00\r";
  r.Feed(third);
  // A new time would close the third epoch if its last sentence had not done so. The count of 3
  // also shows that it isn't reported twice.
  r.Feed({EpochAt("104503.00")[0]});
  ASSERT_EQ(r.Epochs.size(), 3U);
  std::vector<int> prns;
  for (const SatelliteInView& s : r.Epochs[2].Satellites) prns.push_back(s.Prn);
  // The completed GLONASS set alone replaces the sky of the epoch before.
  EXPECT_EQ(prns, (std::vector<int>{70}));
  EXPECT_EQ(r.Epochs[2].Time, "10:45:02.000");
}

// The last field of these GSV sentences is the signal number. Satellite 3 is in both sets and must
// appear once, giving 3, 6 and 9; the final GGA only brings the new time that closes the epoch.
TEST(FixDetailsEpochTest, SignalSetsOfOneTalkerDoNotDropEachOther) {
  EpochRig r;
  // NMEA 4.10: the same talker's L1 (1) and L5 (8) signals, each a set.
  r.Feed({"$GPGGA,104500,5230.9763,N,01322.6664,E,1,12,0.6,33.9,M,39.6,M,,\r",
          "$GPGSV,1,1,02,03,82,340,28,06,15,300,43,1*00\r",
          "$GPGSV,1,1,02,03,82,340,30,09,15,300,40,8*00\r",
          "$GPGGA,104501,5230.9763,N,01322.6664,E,1,12,0.6,33.9,M,39.6,M,,\r"});
  ASSERT_EQ(r.Epochs.size(), 1U);
  std::vector<int> prns;
  for (const SatelliteInView& s : r.Epochs[0].Satellites) prns.push_back(s.Prn);
  EXPECT_EQ(prns, (std::vector<int>{3, 6, 9}));
}

// Satellites numbered as gpsd numbers them, whatever the talker; the GSA
// that names one in use numbers it the same way, a GNGSA by its NMEA 4.10
// constellation number.
struct NumberingCase {
  // The GSV and GSA name the same satellite in the receiver's own numbering; prn, gnssId and svid
  // are what both must lead to. svid is compared only where gnssId has a value.
  const char* gsv;
  const char* gsa;
  std::optional<int> prn;  // none: the satellite is left out
  std::optional<int> gnssId;
  int svid;
};

TEST(FixDetailsEpochTest, SatellitesAreNumberedAsGpsdNumbersThem) {
  // The number is shifted by constellation so that no two share one: Galileo 11 becomes 311,
  // BeiDou 14 becomes 414, QZSS 02 becomes 194. GLONASS 06 and 70 are the same satellite, 64 + 6.
  // The svid counts within the constellation: 44 under GP is 131, and 193 is 1.
  const NumberingCase cases[] = {
      {"$GPGSV,1,1,01,07,40,083,46\r", "$GPGSA,A,3,07,,,,,,,,,,,,2.5,1.3,2.1\r", 7, 0, 7},
      {"$GPGSV,1,1,01,44,40,083,46\r", "$GPGSA,A,3,44,,,,,,,,,,,,2.5,1.3,2.1\r", 44, 1, 131},
      {"$GPGSV,1,1,01,193,40,083,46\r", "$GPGSA,A,3,193,,,,,,,,,,,,2.5,1.3,2.1\r", 193, 5, 1},
      {"$GLGSV,1,1,01,70,40,083,46\r", "$GNGSA,A,3,70,,,,,,,,,,,,2.5,1.3,2.1,2\r", 70, 6, 6},
      {"$GLGSV,1,1,01,06,40,083,46\r", "$GLGSA,A,3,06,,,,,,,,,,,,2.5,1.3,2.1\r", 70, 6, 6},
      {"$GAGSV,1,1,01,11,40,083,46,7\r", "$GNGSA,A,3,11,,,,,,,,,,,,2.5,1.3,2.1,3\r", 311, 2, 11},
      {"$GBGSV,1,1,01,14,40,083,46\r", "$GNGSA,A,3,14,,,,,,,,,,,,2.5,1.3,2.1,4\r", 414, 3, 14},
      {"$BDGSV,1,1,01,14,40,083,46\r", "$BDGSA,A,3,14,,,,,,,,,,,,2.5,1.3,2.1\r", 414, 3, 14},
      {"$GQGSV,1,1,01,02,40,083,46\r", "$GQGSA,A,3,02,,,,,,,,,,,,2.5,1.3,2.1\r", 194, 5, 2},
      // Beyond the ranges: kept, with no constellation.
      {"$GPGSV,1,1,01,120,40,083,46\r", "$GPGSA,A,3,120,,,,,,,,,,,,2.5,1.3,2.1\r", 120,
       std::nullopt, 0},
      // NavIC's numbers would be taken for GPS's.
      {"$GIGSV,1,1,01,02,40,083,46\r", "$GIGSA,A,3,02,,,,,,,,,,,,2.5,1.3,2.1\r", std::nullopt,
       std::nullopt, 0},
  };
  for (const NumberingCase& c : cases) {
    SCOPED_TRACE(c.gsv);
    EpochRig r;
    // The first epoch is reported when the time changes, the second right after its GSV, which by
    // then is known as the ending.
    for (const char* time : {"104500", "104501"})
      r.Feed({std::string("$GPGGA,") + time + ",5230.9763,N,01322.6664,E,1,12,0.6,33.9,M,,M,,\r",
              c.gsa, c.gsv});
    ASSERT_EQ(r.Epochs.size(), 2U);
    const std::vector<SatelliteInView>& sky = r.Epochs[1].Satellites;
    if (!c.prn) {
      EXPECT_TRUE(sky.empty());
      // A satellite left out has no further fields to compare, and reading the first entry of an
      // empty sky would be undefined.
      continue;
    }
    ASSERT_EQ(sky.size(), 1U);
    EXPECT_EQ(sky[0].Prn, *c.prn);
    EXPECT_EQ(sky[0].GnssId, c.gnssId);
    if (c.gnssId) {
      EXPECT_EQ(sky[0].Svid, c.svid);
    }
    // This holds only if GSA and GSV arrive at the same number; a shift applied to just one of
    // them would leave the satellite unused.
    EXPECT_TRUE(sky[0].Used);
  }
}

TEST(FixDetailsEpochTest, OnlyOneSentenceTypeMakesEachSentenceAnEpoch) {
  EpochRig r;
  for (const char* time : {"000001", "000002", "000003", "000004"})
    r.Feed({std::string("$GPGGA,") + time + ",5230.9763,N,01322.6664,E,1,12,0.6,33.9,M,,M,,\r"});
  // The first is reported when the second comes; from then on at once.
  ASSERT_EQ(r.Epochs.size(), 4U);
  // Without the learnt ending the fourth would still be waiting for a fifth time, and only three
  // would have been reported.
  EXPECT_EQ(r.Epochs[3].Time, "00:00:04.000");
}

// The clock stands still throughout, so the refresh that any sentence gives a valid fix leaves the
// receive time equal and the whole states can be compared.
TEST(FixDetailsEpochTest, MainPortPositionIsUntouchedByTheNewSentences) {
  ReceiverRig r;
  r.Feed(Gga);
  const PositionState before = r.Rx.Position();
  for (const std::string& s : EpochAt("104500.00"))
    if (s.find("GSA") != std::string::npos || s.find("GSV") != std::string::npos) r.Feed(s);
  EXPECT_EQ(r.Rx.Position(), before);
}

TEST(ChronySampleTest, OffsetIsTheReceiversUtcMinusTheReceiveTime) {
  FixDetailsDecoder decoder;
  // A quarter past the last second of 2026, received just after midnight, so the offset is right
  // only if the date is used along with the time.
  decoder.Decode("$GPRMC,235959.250,A,4807.038,N,01131.000,E,0.0,,311226,,\r");
  const auto received = std::chrono::system_clock::from_time_t(1798761600) +  // 2027-01-01
                        std::chrono::microseconds(500);
  const std::string datagram = ChronySampleDatagram(decoder.Current(), received);
  // The size must be right before the copy below, which reads that many bytes from the string.
  ASSERT_EQ(datagram.size(), sizeof(ChronySockSample));
  ChronySockSample sample{};
  // Copied rather than cast, since the string's bytes need not be aligned for the structure.
  std::memcpy(&sample, datagram.data(), sizeof sample);
  EXPECT_EQ(sample.Tv.tv_sec, 1798761600);
  EXPECT_EQ(sample.Tv.tv_usec, 500);
  // The sentence says 0.75 s before midnight and it was received 0.0005 s after: -0.75 - 0.0005 =
  // -0.7505. A negative offset means that the receiver's time is behind the receive time.
  EXPECT_NEAR(sample.Offset, -0.7505, 1e-9);
  EXPECT_EQ(sample.Pulse, 0);
  EXPECT_EQ(sample.Leap, 0);
  EXPECT_EQ(sample.Magic, 0x534f434b);
}

// The RMC has a date but status V denies the fix; the GGA has a fix but no date, so its time can't
// be placed on a day. Either lack gives an empty datagram.
TEST(ChronySampleTest, NoSampleWithoutAFixOrADate) {
  const auto now = std::chrono::system_clock::now();
  for (const char* sentence :
       {"$GPRMC,235959.250,V,4807.038,N,01131.000,E,0.0,,311226,,\r",
        "$GPGGA,235959.250,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r"}) {
    FixDetailsDecoder decoder;
    decoder.Decode(sentence);
    EXPECT_EQ(ChronySampleDatagram(decoder.Current(), now), "") << sentence;
  }
}

}  // namespace
