// Every line the beacon writes, byte for byte.
#include <gtest/gtest.h>

#include "ReceiverFixtures.h"
#include "beacon/mainport/BeaconProtocol.h"

using namespace interfaces;
using namespace common;
using namespace posicast;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Compares the text meant for clients with literal strings: status lines, simulated lines,
// greetings, refusals and goodbyes. A status line is built from a PositionState and a steady time;
// the state is either filled by hand, as here, or decoded from sentences fed to a ReceiverRig. The
// gap between that time and PLastRecTime is the age of the fix, which decides the leading code
// together with PValid and NumSats. The other fields show the state's values whatever the code is.
PositionState WorkedExample(SteadyTime now, milliseconds age) {
  PositionState s;
  s.PValid = true;
  s.PLastRecTime = now - age;
  s.PTime = "123519";
  s.HLon = "E";
  s.PLon = "8.35446";
  s.HLat = "N";
  s.PLat = "49.03161";
  s.Speed = "0";
  s.NumSats = 7;
  s.Height = "139.0";
  s.Hdop = "1.2";
  return s;
}

TEST(ProtocolStatusLineTest, WorkedExample) {
  const SteadyTime now = SteadyTime(std::chrono::hours(5));
  EXPECT_EQ(BuildStatusLine(WorkedExample(now, seconds(4)), now),
            "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42");
  // Only the age differs from the check above: at 21 s the code turns from 200 to 250, and the old
  // position is still sent.
  EXPECT_EQ(BuildStatusLine(WorkedExample(now, seconds(21)), now),
            "250,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42");
}

TEST(ProtocolStatusLineTest, BeforeAnyData) {
  ReceiverRig r;
  EXPECT_EQ(BuildStatusLine(r.Rx.Position(), r.Clock.Steady()), "501,000000,,,-1,0,,,*42");
}

TEST(ProtocolStatusLineTest, CarriesLastValuesWhatEverTheCode) {
  ReceiverRig r;
  r.Feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r");
  // Quality 0 with empty coordinates gives 501 and overwrites the earlier fix: the longitude and
  // latitude become 0.00000 without a hemisphere letter and the height goes empty, while time and
  // HDOP come from this sentence.
  r.Feed("$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r");
  EXPECT_EQ(BuildStatusLine(r.Rx.Position(), r.Clock.Steady()),
            "501,123520,0.00000,0.00000,-1,0,,99.99,*42");
}

struct CodeCase {
  bool valid;
  // Counted back from now, so a negative age puts the last reception in the future.
  milliseconds age;
  int sats;
  const char* code;
};

// The rows pin the order of the rules. An invalid state gives 501 whatever else holds; then an age
// above 20 s gives 250, even with 2 satellites; then fewer than 3 satellites gives 210. Exactly 20
// s still counts as fresh and 20001 ms does not. A reception in the future counts as fresh too.
const CodeCase kCodeCases[] = {
    {true, seconds(0), 7, "200"},          {true, seconds(4), 3, "200"},
    {true, seconds(4), 2, "210"},          {true, seconds(0), 0, "210"},
    {true, seconds(20), 7, "200"},         {true, seconds(20), 2, "210"},
    {true, milliseconds(20001), 7, "250"}, {true, seconds(21), 2, "250"},
    {true, seconds(3 * 86400), 12, "250"}, {true, seconds(-3600), 7, "200"},
    {true, seconds(-3600), 1, "210"},      {false, seconds(0), 12, "501"},
    {false, seconds(100), 0, "501"},
};

TEST(ProtocolStatusLineTest, CodeFromValidityAgeAndSatellites) {
  const SteadyTime now = SteadyTime(std::chrono::hours(5));
  for (const auto& c : kCodeCases) {
    PositionState s;
    s.PValid = c.valid;
    s.NumSats = c.sats;
    s.PLastRecTime = now - c.age;
    EXPECT_EQ(StatusCode(s, now), c.code)
        << "valid " << c.valid << " age " << c.age.count() << " ms sats " << c.sats;
  }
}

// Summer time ending, an NTP step or Posiview setting the clock moves the
// wall clock; the age of a fix is time that really passed.
TEST(ProtocolStatusLineTest, AgeIgnoresStepsOfTheWallClock) {
  struct {
    const char* what;
    std::chrono::minutes wallStep;
    std::uint32_t passedMs;
    const char* code;
  } const cases[] = {
      {"clock set back an hour, 21 s pass", -std::chrono::hours(1), 21000, "250"},
      {"clock set forward an hour, 1 s passes", std::chrono::hours(1), 1000, "200"},
      {"clock set back a day, nothing passes", -std::chrono::hours(24), 0, "200"},
  };
  for (const auto& c : cases) {
    ReceiverRig r;
    r.Feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r");
    // The wall clock steps after the fix has been decoded. Set back an hour with 21 s passing, a
    // wall clock age would be -3579 s and give 200; the steady clock gives 21 s and so 250.
    r.Clock.SetNow(r.Clock.Now() + c.wallStep);
    r.Clock.AdvanceMs(c.passedMs);
    EXPECT_EQ(StatusCode(r.Rx.Position(), r.Clock.Steady()), c.code) << c.what;
  }
}

// The time field comes from the local time passed in and is followed by a space before the comma.
// Milliseconds are cut off, not rounded: 23:59:59.400 gives 235959.
TEST(ProtocolStatusLineTest, Simulated) {
  struct {
    DateTimeParts at;
    const char* line;
  } const cases[] = {
      {{2024, 6, 1, 14, 5, 9, 0}, "290,140509 ,E8.35446,N49.03161,0,7,139,3.1,*42"},
      {{2024, 6, 1, 0, 0, 0, 0}, "290,000000 ,E8.35446,N49.03161,0,7,139,3.1,*42"},
      {{2024, 6, 1, 23, 59, 59, 400}, "290,235959 ,E8.35446,N49.03161,0,7,139,3.1,*42"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildSimulatedStatusLine(LocalTimeOf(c.at), kSimulatedFixTailText), c.line);
}

// The number passed to a greeting is printed as its code, while refusals carry 150 and the goodbye
// 199 by themselves. The strings hold no line end.
TEST(ProtocolLineCatalogueTest, StatusMode) {
  EXPECT_EQ(GreetingLine1(false, 101), "101 Posicast " POSICAST_VERSION "   ready.");
  EXPECT_EQ(GreetingLine1(false, 110), "110 Posicast " POSICAST_VERSION "   ready.");
  EXPECT_EQ(GreetingLine2(false, 104),
            "104 Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00");
  EXPECT_EQ(RefusalLines(false),
            (std::array<std::string, 3>{"150 Posicast " POSICAST_VERSION "   by tovak not ready.",
                                        "150 Maximum number of connections reached. Goodbye.",
                                        "150 Posicast " POSICAST_VERSION
                                        "   by tovak connection closed."}));
  EXPECT_EQ(GoodbyeLine(false), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
}

// The same codes follow a $PZVEX prefix here, so that each line keeps the shape of an NMEA
// sentence among the raw data.
TEST(ProtocolLineCatalogueTest, RawMode) {
  EXPECT_EQ(GreetingLine1(true, 101), "$PZVEX,101,Posicast " POSICAST_VERSION "   ready");
  EXPECT_EQ(GreetingLine2(true, 110), "$PZVEX,110,sending raw NMEA data");
  EXPECT_EQ(RefusalLines(true),
            (std::array<std::string, 3>{
                "$PZVEX,150,Posicast " POSICAST_VERSION "   not ready.",
                "$PZVEX,150,Maximum number of connections reached. Goodbye.",
                "$PZVEX,150,Posicast " POSICAST_VERSION "   connection closed."}));
  EXPECT_EQ(GoodbyeLine(true), "$PZVEX,199,Posicast " POSICAST_VERSION "   closing. Good bye.");
}

}  // namespace
