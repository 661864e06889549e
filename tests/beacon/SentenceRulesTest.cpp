// Where the main port and the outputs beside it read one sentence apart.
// Both decode through beacon/NmeaSentences; each applies its own rules.
// The main port keeps its rules, which are byte for byte behaviour; the
// outputs (jsonport, httpport, chronysock) follow what gpsd 3.22 reports
// for the same bytes. Each row names what gpsd reported: each sentence
// was fed to `gpsd -N -n -b` through a pseudo-terminal four times, the
// time a second further each time (gpsd takes a GGA that repeats its
// time for a lost fix), and its TPV read on loopback. "No TPV" is a
// sentence gpsd ignores ("too short", "unknown sentence type"). gpsd is
// not run here: the rows hold what it answered.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ReceiverFixtures.h"
#include "beacon/receiver/FixDetails.h"

using namespace posicast;

namespace {

constexpr double kLat = 48.0 + 7.038 / 60;
constexpr double kLon = 11.0 + 31.0 / 60;

struct MainPort {
  bool valid;
  std::string lat;
  std::string hemisphereLat;
  std::string lon;
  std::string hemisphereLon;
};

struct Outputs {
  bool hasFix;
  int mode;
  std::optional<double> lat;
  std::optional<double> lon;
};

struct RulesCase {
  const char* name;
  std::string sentence;
  bool anyTalker;
  MainPort main;
  Outputs outputs;
  const char* gpsd;  // gpsd 3.22's TPV for these bytes
};

// The main port's reading of the usual place, a fix or not.
MainPort Place(bool valid, std::string hemisphereLat = "N", std::string hemisphereLon = "E") {
  return {valid, "48.11730", std::move(hemisphereLat), "11.51667", std::move(hemisphereLon)};
}

const Outputs kNothing{false, 0, std::nullopt, std::nullopt};
const Outputs kNoPlace{false, 1, std::nullopt, std::nullopt};

class SentenceRulesTest : public testing::TestWithParam<RulesCase> {};

TEST_P(SentenceRulesTest, MainPortKeepsItsRulesAndTheOutputsFollowGpsd) {
  const RulesCase& c = GetParam();

  ReceiverRig r;
  r.Rx.SetAnyTalker(c.anyTalker);
  r.Feed(c.sentence + "\r\n");
  const PositionState& p = r.Rx.Position();
  EXPECT_EQ(p.PValid, c.main.valid) << "main port";
  EXPECT_EQ(p.PLat, c.main.lat) << "main port";
  EXPECT_EQ(p.HLat, c.main.hemisphereLat) << "main port";
  EXPECT_EQ(p.PLon, c.main.lon) << "main port";
  EXPECT_EQ(p.HLon, c.main.hemisphereLon) << "main port";

  FixDetailsDecoder decoder;
  decoder.AnyTalker = c.anyTalker;
  decoder.Decode(c.sentence + "\r\n");
  const FixDetails& epoch = decoder.Current();
  EXPECT_EQ(epoch.HasFix(), c.outputs.hasFix) << "outputs; gpsd: " << c.gpsd;
  EXPECT_EQ(epoch.Mode(), c.outputs.mode) << "outputs; gpsd: " << c.gpsd;
  ASSERT_EQ(epoch.Latitude.has_value(), c.outputs.lat.has_value()) << "outputs; gpsd: " << c.gpsd;
  if (c.outputs.lat) {
    EXPECT_NEAR(*epoch.Latitude, *c.outputs.lat, 1e-9) << "outputs; gpsd: " << c.gpsd;
  }
  ASSERT_EQ(epoch.Longitude.has_value(), c.outputs.lon.has_value()) << "outputs; gpsd: " << c.gpsd;
  if (c.outputs.lon) {
    EXPECT_NEAR(*epoch.Longitude, *c.outputs.lon, 1e-9) << "outputs; gpsd: " << c.gpsd;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, SentenceRulesTest,
    testing::Values(
        // GGA: a place needs both fields of each coordinate.
        RulesCase{"GgaEmptyNS", "$GPGGA,123519,4807.038,,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*09",
                  false, Place(true, ""), kNoPlace, "mode 1, no lat/lon"},
        RulesCase{"GgaEmptyEW", "$GPGGA,123519,4807.038,N,01131.000,,1,08,0.9,545.4,M,46.9,M,,*02",
                  false, Place(true, "N", ""), kNoPlace, "mode 1, no lat/lon"},
        // GGA: gpsd reads the quality as a status only; the place makes the
        // fix. The main port's "0" is kept, where both decoders agreed.
        RulesCase{"GgaEmptyQuality",
                  "$GPGGA,123519,4807.038,N,01131.000,E,,08,0.9,545.4,M,46.9,M,,*76",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaQualityNotADigit",
                  "$GPGGA,123519,4807.038,N,01131.000,E,x,08,0.9,545.4,M,46.9,M,,*0E",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaQualityZeroZero",
                  "$GPGGA,123519,4807.038,N,01131.000,E,00,08,0.9,545.4,M,46.9,M,,*76",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaQualityWithSign",
                  "$GPGGA,123519,4807.038,N,01131.000,E,+1,08,0.9,545.4,M,46.9,M,,*6C",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaQualityNegative",
                  "$GPGGA,123519,4807.038,N,01131.000,E,-1,08,0.9,545.4,M,46.9,M,,*6A",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaQualityZero",
                  "$GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,*46",
                  false,
                  Place(false),
                  {false, 1, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667 (both decoders said no fix: kept)"},
        // GGA: gpsd's hemispheres: the first letter, S or W negative, any
        // other positive; the number's own sign counts too.
        RulesCase{"GgaHemisphereX",
                  "$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*51",
                  false,
                  Place(true, "X"),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaHemispheresLowerCase",
                  "$GPGGA,123519,4807.038,s,01131.000,w,1,08,0.9,545.4,M,46.9,M,,*48",
                  false,
                  Place(true, "s", "w"),
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.1173, lon 11.516666667"},
        RulesCase{"GgaHemispheresOfTwoLetters",
                  "$GPGGA,123519,4807.038,SN,01131.000,WE,1,08,0.9,545.4,M,46.9,M,,*43",
                  false,
                  Place(true, "SN", "WE"),
                  {true, 3, -kLat, -kLon},
                  "mode 3, lat -48.1173, lon -11.516666667"},
        RulesCase{"GgaNegativeLatitude",
                  "$GPGGA,123519,-4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*6A",
                  false,
                  {true, "-48.11730", "N", "11.51667", "E"},
                  {true, 3, -kLat, kLon},
                  "mode 3, lat -48.116033333 (gpsd reads -4807.038 as -4806.962), "
                  "lon 11.516666667"},
        RulesCase{"GgaNegativeSouthWest",
                  "$GPGGA,123519,-4807.038,S,-01131.000,W,1,08,0.9,545.4,M,46.9,M,,*48",
                  false,
                  {true, "-48.11730", "S", "-11.51667", "W"},
                  {true, 3, kLat, kLon},
                  "mode 3, lat 48.116033333, lon 11.516666667"},
        RulesCase{"GgaBeyondThePole",
                  "$GPGGA,123519,9107.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*43",
                  false,
                  {false, "", "N", "11.51667", "E"},
                  kNoPlace,
                  "mode 3, no lat/lon (both decoders said no fix: kept)"},
        // GGA: gpsd ignores one with fewer than 13 fields, or of another
        // address; the main port reads the fields there are, a checksum on
        // the last one.
        RulesCase{"GgaCutAfterHdop", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9*7C", false,
                  Place(true), kNothing, "no TPV: \"Sentence GPGGA too short\""},
        RulesCase{"GgaCutBeforeQuality", "$GPGGA,123519,4807.038,N,01131.000,E*4E", false,
                  Place(true, "N", "E*4E"), kNothing, "no TPV: \"Sentence GPGGA too short\""},
        RulesCase{"GgaCutAfterQualityZero", "$GPGGA,123519,4807.038,N,01131.000,E,0*52", false,
                  Place(true), kNothing, "no TPV: \"Sentence GPGGA too short\""},
        RulesCase{"GgaAddressTooLong",
                  "$GPGGAX,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*1F", false,
                  Place(true), kNothing, "no TPV: \"Unknown sentence type GPGGAX\""},
        RulesCase{"GnGgaAddressTooLongWithAnyTalker",
                  "$GNGGAX,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*01", true,
                  Place(true), kNothing, "no TPV: \"Unknown sentence type GNGGAX\""},
        // RMC: gpsd reads the status's first letter; A and D are a fix.
        RulesCase{"RmcEmptyStatus",
                  "$GPRMC,123519,,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*2B",
                  false,
                  Place(true),
                  {false, 1, kLat, kLon},
                  "mode 1"},
        RulesCase{"RmcStatusD",
                  "$GPRMC,123519,D,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6F",
                  false,
                  Place(true),
                  {true, 2, kLat, kLon},
                  "mode 2, lat 48.1173, lon 11.516666667"},
        RulesCase{"RmcStatusLowerCaseA",
                  "$GPRMC,123519,a,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*4A",
                  false,
                  Place(true),
                  {false, 1, kLat, kLon},
                  "mode 1"},
        RulesCase{"RmcStatusAV",
                  "$GPRMC,123519,AV,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*3C",
                  false,
                  Place(true),
                  {true, 2, kLat, kLon},
                  "mode 2, lat 48.1173, lon 11.516666667"},
        RulesCase{"RmcStatusX",
                  "$GPRMC,123519,X,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*73",
                  false,
                  Place(true),
                  {false, 1, kLat, kLon},
                  "mode 1"},
        RulesCase{"RmcEmptyNS",
                  "$GPRMC,123519,A,4807.038,,01131.000,E,022.4,084.4,230394,003.1,W*24", false,
                  Place(true, ""), kNoPlace, "mode 1, a time, no lat/lon"},
        RulesCase{"RmcEmptyEW",
                  "$GPRMC,123519,A,4807.038,N,01131.000,,022.4,084.4,230394,003.1,W*2F", false,
                  Place(true, "N", ""), kNoPlace, "mode 1, a time, no lat/lon"},
        RulesCase{"RmcHemisphereX",
                  "$GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4,230394,003.1,W*7C",
                  false,
                  Place(true, "X"),
                  {true, 2, kLat, kLon},
                  "mode 2, lat 48.1173, lon 11.516666667"},
        RulesCase{"RmcNegativeLatitude",
                  "$GPRMC,123519,A,-4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*47",
                  false,
                  {true, "-48.11730", "N", "11.51667", "E"},
                  {true, 2, -kLat, kLon},
                  "mode 2, lat -48.116033333, lon 11.516666667"},
        RulesCase{"RmcCutAfterTheLongitude", "$GPRMC,123519,A,4807.038,N,01131.000,E*3E", false,
                  Place(true, "N", "E*3E"), kNothing, "no TPV: \"Sentence GPRMC too short\""},
        // GNS: the decoders agree on the modes; gpsd reads the first letter
        // (GPS's) only.
        RulesCase{"GnsModeEmpty",
                  "$GNGNS,123519.00,4807.038,N,01131.000,E,,08,0.9,545.4,46.9,,*5D",
                  false,
                  Place(false),
                  {false, 1, kLat, kLon},
                  "mode 1"},
        RulesCase{"GnsModesAllN",
                  "$GNGNS,123519.00,4807.038,N,01131.000,E,NN,08,0.9,545.4,46.9,,*5D",
                  false,
                  Place(false),
                  {false, 1, kLat, kLon},
                  "mode 1"},
        RulesCase{"GnsModeNThenA",
                  "$GNGNS,123519.00,4807.038,N,01131.000,E,NA,08,0.9,545.4,46.9,,*52",
                  false,
                  Place(true),
                  {true, 3, kLat, kLon},
                  "mode 1 (both decoders said fix: kept)"},
        RulesCase{"GnsEmptyNS", "$GNGNS,123519.00,4807.038,,01131.000,E,AA,08,0.9,545.4,46.9,,*13",
                  false, Place(true, ""), kNoPlace, "mode 1, no lat/lon"}),
    [](const testing::TestParamInfo<RulesCase>& param) { return param.param.name; });

}  // namespace
