// Every line the beacon writes, byte for byte.
#include <gtest/gtest.h>

#include "ReceiverFixtures.h"
#include "beacon/BeaconProtocol.h"

using namespace interfaces;
using namespace common;
using namespace posicast;

namespace {

constexpr double Second = 1.0 / 86400.0;

PositionState WorkedExample(DateTime now, double ageSeconds) {
  PositionState s;
  s.PValid = true;
  s.PLastRecTime = now - ageSeconds * Second;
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
  const DateTime now = EncodeDateTime({2024, 6, 1, 12, 35, 23, 0});
  EXPECT_EQ(BuildStatusLine(WorkedExample(now, 4), now),
            "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42");
  EXPECT_EQ(BuildStatusLine(WorkedExample(now, 21), now),
            "250,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42");
}

TEST(ProtocolStatusLineTest, BeforeAnyData) {
  ReceiverRig r;
  EXPECT_EQ(BuildStatusLine(r.Rx.Position(), r.Clock.Now()), "501,000000,,,-1,0,,,*42");
}

TEST(ProtocolStatusLineTest, CarriesLastValuesWhatEverTheCode) {
  ReceiverRig r;
  r.Feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r");
  r.Feed("$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r");
  EXPECT_EQ(BuildStatusLine(r.Rx.Position(), r.Clock.Now()),
            "501,123520,0.00000,0.00000,-1,0,,99.99,*42");
}

struct CodeCase {
  bool valid;
  double ageSeconds;
  int sats;
  const char* code;
};

const CodeCase kCodeCases[] = {
    {true, 0, 7, "200"},     {true, 4, 3, "200"},     {true, 4, 2, "210"},
    {true, 0, 0, "210"},     {true, 20, 7, "200"},    {true, 20, 2, "210"},
    {true, 20.01, 7, "250"}, {true, 21, 2, "250"},    {true, 3 * 86400, 12, "250"},
    {true, -3600, 7, "200"}, {true, -3600, 1, "210"}, {false, 0, 12, "501"},
    {false, 100, 0, "501"},
};

TEST(ProtocolStatusLineTest, CodeFromValidityAgeAndSatellites) {
  // The age is a difference of two date-times: try it at several moments.
  const DateTime moments[] = {EncodeDateTime({2024, 6, 1, 12, 0, 0, 0}),
                              EncodeDateTime({2031, 12, 31, 23, 59, 59, 999}),
                              EncodeDateTime({2000, 2, 29, 7, 13, 21, 377}), 45000.5};
  for (const DateTime now : moments) {
    for (const auto& c : kCodeCases) {
      PositionState s;
      s.PValid = c.valid;
      s.NumSats = c.sats;
      s.PLastRecTime = now - c.ageSeconds * Second;
      EXPECT_EQ(StatusCode(s, now), c.code)
          << "now " << now << " valid " << c.valid << " age " << c.ageSeconds << " sats " << c.sats;
    }
  }
}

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
    EXPECT_EQ(BuildSimulatedStatusLine(EncodeDateTime(c.at), kSimulatedFixTailText), c.line);
}

TEST(ProtocolLineCatalogueTest, StatusMode) {
  EXPECT_EQ(GreetingLine1(false, 101), "101 Posicast 0.92   ready.");
  EXPECT_EQ(GreetingLine1(false, 110), "110 Posicast 0.92   ready.");
  EXPECT_EQ(GreetingLine2(false, 104),
            "104 Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00");
  EXPECT_EQ(RefusalLines(false),
            (std::array<std::string, 3>{"150 Posicast 0.92   by tovak not ready.",
                                        "150 Maximum number of connections reached. Goodbye.",
                                        "150 Posicast 0.92   by tovak connection closed."}));
  EXPECT_EQ(GoodbyeLine(false), "199 Posicast 0.92   closing. Good bye.");
}

TEST(ProtocolLineCatalogueTest, RawMode) {
  EXPECT_EQ(GreetingLine1(true, 101), "$PZVEX,101,Posicast 0.92   ready");
  EXPECT_EQ(GreetingLine2(true, 110), "$PZVEX,110,sending raw NMEA data");
  EXPECT_EQ(RefusalLines(true), (std::array<std::string, 3>{
                                    "$PZVEX,150,Posicast 0.92   not ready.",
                                    "$PZVEX,150,Maximum number of connections reached. Goodbye.",
                                    "$PZVEX,150,Posicast 0.92   connection closed."}));
  EXPECT_EQ(GoodbyeLine(true), "$PZVEX,199,Posicast 0.92   closing. Good bye.");
}

}  // namespace
