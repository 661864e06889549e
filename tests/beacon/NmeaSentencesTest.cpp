// The sentences cut into typed values, and the one talker rule.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beacon/receiver/NmeaSentences.h"

using namespace posicast;

namespace {

// Checks how NMEA sentences are recognised, cut up and turned into values. KindOf names a sentence
// from the characters after "$" and the talker setting, and the parser for that kind puts each
// comma-separated field in its place. A field keeps two readings: Text as received, including a
// checksum at its end, and Value without it. Number, ReadTime and ReadDate work from such fields
// and give an empty result when the whole text does not fit, so the tests compare either a value
// or its absence.
struct KindCase {
  std::string sentence;
  SentenceKind withGp;   // talkers=gp, the default
  SentenceKind withAny;  // talkers=any
};

// With the default setting GGA and RMC count from talker GP and GNS from talker GN. So $GNGGA and
// $GPGNS are Other in the first column and get their kind in the second, where two capital letters
// are enough.
const KindCase kKindCases[] = {
    {"$GPGGA,123519,4807.038,N", SentenceKind::GGA, SentenceKind::GGA},
    {"$GNGNS,123519.00,4807.038,N", SentenceKind::GNS, SentenceKind::GNS},
    {"$GPRMC,123519,A", SentenceKind::RMC, SentenceKind::RMC},
    {"$GNGGA,123519,4807.038,N", SentenceKind::Other, SentenceKind::GGA},
    {"$GLRMC,123519,A", SentenceKind::Other, SentenceKind::RMC},
    {"$GPGNS,123519.00", SentenceKind::Other, SentenceKind::GNS},
    {"$GAGNS,123519.00", SentenceKind::Other, SentenceKind::GNS},
    // Only the five characters after "$" count.
    {"$GPGGAX,123519", SentenceKind::GGA, SentenceKind::GGA},
    {"$GNGGAX,123519", SentenceKind::Other, SentenceKind::GGA},
    {"$GPGGA", SentenceKind::GGA, SentenceKind::GGA},
    // Not a talker of two capital letters.
    {"$G1GGA,123519", SentenceKind::Other, SentenceKind::Other},
    {"$gnGGA,123519", SentenceKind::Other, SentenceKind::Other},
    {"$gpgga,123519", SentenceKind::Other, SentenceKind::Other},
    // GSA, GSV and GST of every such talker, whatever the setting.
    {"$GPGSA,A,3", SentenceKind::GSA, SentenceKind::GSA},
    {"$GNGST,172814.0,0.006", SentenceKind::GST, SentenceKind::GST},
    {"$GNGSA,A,3", SentenceKind::GSA, SentenceKind::GSA},
    {"$GLGSV,1,1,02", SentenceKind::GSV, SentenceKind::GSV},
    {"$G1GSV,1,1,02", SentenceKind::Other, SentenceKind::Other},
    {"$GPVTG,054.7,T", SentenceKind::Other, SentenceKind::Other},
    {"$PUBX,00,123519", SentenceKind::Other, SentenceKind::Other},
    {"$GPGG", SentenceKind::Other, SentenceKind::Other},
    {"GPGGA,123519", SentenceKind::Other, SentenceKind::Other},
};

TEST(NmeaSentencesTest, TalkerRuleSaysWhatEachSentenceIsReadAs) {
  for (const KindCase& c : kKindCases) {
    EXPECT_EQ(KindOf(c.sentence, false), c.withGp) << c.sentence;
    EXPECT_EQ(KindOf(c.sentence, true), c.withAny) << c.sentence;
    // Ties the helper to KindOf, so the two cannot drift apart. A row with the same kind in both
    // columns, such as $GLGSV, must give false, since the setting makes no difference to it.
    EXPECT_EQ(TakenOnlyWithAnyTalker(c.sentence), !HasPlace(c.withGp) && HasPlace(c.withAny))
        << c.sentence;
  }
}

TEST(NmeaSentencesTest, FieldsKeepTheirTextAndGpsdsValue) {
  const GgaSentence gga =
      ParseGga("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
  EXPECT_EQ(gga.Head.Address, "GPGGA");
  // The address counts as a field, and so do the empty DGPS age and the last field, which holds
  // nothing but the checksum: 1 + 14 = 15.
  EXPECT_EQ(gga.Head.FieldCount, 15U);
  EXPECT_EQ(gga.Time.Text, "123519");
  EXPECT_EQ(gga.Latitude.Number.Text, "4807.038");
  EXPECT_EQ(gga.Latitude.Hemisphere.Text, "N");
  EXPECT_EQ(gga.Longitude.Number.Text, "01131.000");
  EXPECT_EQ(gga.Longitude.Hemisphere.Text, "E");
  EXPECT_EQ(gga.Quality.Text, "1");
  EXPECT_EQ(gga.Satellites.Text, "08");
  // Number gives an optional, so this fails both for a wrong value and for none. The exact
  // comparison holds because the text is read to the same double as the literal.
  EXPECT_EQ(gga.Hdop.Number(), 0.9);
  EXPECT_EQ(gga.Altitude.Number(), 545.4);
  EXPECT_EQ(gga.GeoidSeparation.Number(), 46.9);
  EXPECT_EQ(gga.DgpsAge.Text, "");
  // The checksum stays on the last field's text, and is no part of its value.
  EXPECT_EQ(gga.DgpsStation.Text, "*47");
  EXPECT_EQ(gga.DgpsStation.Value, "");
}

TEST(NmeaSentencesTest, SentenceEndingEarlyKeepsTheChecksumOnItsLastField) {
  const GgaSentence gga = ParseGga("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9*7C\r");
  EXPECT_EQ(gga.Head.FieldCount, 9U);
  EXPECT_EQ(gga.Hdop.Text, "0.9*7C");
  EXPECT_EQ(gga.Hdop.Value, "0.9");
  EXPECT_EQ(gga.Hdop.Number(), 0.9);
  // A field the sentence never reached reads like an empty one: no text and no number, rather than
  // 0.
  EXPECT_EQ(gga.Altitude.Text, "");
  EXPECT_FALSE(gga.Altitude.Number());

  // Only the last "*" begins the checksum; the fields after it have no value.
  const RmcSentence rmc = ParseRmc("$GPRMC,12*35,A*00,4807.038");
  // The count ends with the field that holds the last "*": GPRMC, 12*35 and A*00. The latitude
  // behind it keeps its text but is not counted.
  EXPECT_EQ(rmc.Head.FieldCount, 3U);
  EXPECT_EQ(rmc.Time.Text, "12*35");
  EXPECT_EQ(rmc.Time.Value, "12*35");
  EXPECT_EQ(rmc.Status.Text, "A*00");
  EXPECT_EQ(rmc.Status.Value, "A");
  EXPECT_EQ(rmc.Latitude.Number.Text, "4807.038");
  EXPECT_EQ(rmc.Latitude.Number.Value, "");
}

TEST(NmeaSentencesTest, AddressIsTheFirstFieldBeforeTheChecksum) {
  EXPECT_EQ(ParseGga("$GPGGAX,123519").Head.Address, "GPGGAX");
  // 47 is not the checksum of the bare address, whose characters combine to 56 in hexadecimal. The
  // parser cuts the checksum off without comparing it.
  EXPECT_EQ(ParseGga("$GPGGA*47").Head.Address, "GPGGA");
  EXPECT_EQ(ParseGga("$GPGGA*47").Head.FieldCount, 1U);
}

TEST(NmeaSentencesTest, RmcAndGnsFieldsInTheirPlaces) {
  const RmcSentence rmc =
      ParseRmc("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");
  EXPECT_EQ(rmc.Status.Text, "A");
  EXPECT_EQ(rmc.Longitude.Hemisphere.Text, "E");
  EXPECT_EQ(rmc.Speed.Number(), 22.4);
  EXPECT_EQ(rmc.Course.Number(), 84.4);
  EXPECT_EQ(rmc.Date.Text, "230394");
  EXPECT_EQ(rmc.Variation.Number.Text, "003.1");
  // The hemisphere is the last field here, so the checksum sticks to its text and Value is the one
  // to compare with a letter.
  EXPECT_EQ(rmc.Variation.Hemisphere.Value, "W");
  EXPECT_EQ(rmc.Variation.Hemisphere.Text, "W*6A");

  const GnsSentence gns =
      ParseGns("$GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,");
  EXPECT_EQ(gns.Modes.Text, "AA");
  EXPECT_EQ(gns.Satellites.Text, "08");
  EXPECT_EQ(gns.Altitude.Number(), 545.4);
  // In GNS the geoid separation follows the altitude directly; there is no unit field between them
  // as in GGA.
  EXPECT_EQ(gns.GeoidSeparation.Number(), 46.9);
  // The sentence ends in a comma, and the empty field behind it counts as well.
  EXPECT_EQ(gns.Head.FieldCount, 13U);
}

TEST(NmeaSentencesTest, GsaHoldsTwelveSatellitesAndTheDilutions) {
  const GsaSentence gsa = ParseGsa("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39");
  EXPECT_EQ(gsa.Selection.Text, "A");
  EXPECT_EQ(gsa.FixType.Text, "3");
  std::vector<std::string_view> prns;
  for (const NmeaField& prn : gsa.Satellites) prns.push_back(prn.Value);
  // Unused places stay in the list as empty values, so the twelve positions and the dilutions
  // after them do not shift: five satellites are filled in here and seven places are empty.
  EXPECT_EQ(prns, (std::vector<std::string_view>{"04", "05", "", "09", "12", "", "", "24", "", "",
                                                 "", ""}));
  EXPECT_EQ(gsa.Pdop.Number(), 2.5);
  EXPECT_EQ(gsa.Hdop.Number(), 1.3);
  EXPECT_EQ(gsa.Vdop.Number(), 2.1);
  // The system field comes after the vertical dilution and is absent from this older form of the
  // sentence.
  EXPECT_EQ(gsa.System.Text, "");
}

TEST(NmeaSentencesTest, GstHoldsTheNoiseStatistics) {
  const GstSentence gst =
      ParseGst("$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A\r\n");
  EXPECT_EQ(gst.Time.Value, "172814.0");
  EXPECT_EQ(gst.Rms.Number(), 0.006);
  EXPECT_EQ(gst.Major.Number(), 0.023);
  EXPECT_EQ(gst.Minor.Number(), 0.020);
  EXPECT_EQ(gst.Orientation.Number(), 273.6);
  EXPECT_EQ(gst.LatitudeError.Number(), 0.023);
  EXPECT_EQ(gst.LongitudeError.Number(), 0.020);
  EXPECT_EQ(gst.AltitudeError.Number(), 0.031);
  // A receiver that leaves the ellipse out.
  const GstSentence empty = ParseGst("$GNGST,172814.0,0.006,,,,0.023,0.020,0.031");
  EXPECT_FALSE(empty.Major.Number());
  // The three empty ellipse fields still take up their places, so the altitude error is not read
  // from a neighbour.
  EXPECT_EQ(empty.AltitudeError.Number(), 0.031);
}

TEST(NmeaSentencesTest, GsvHoldsItsSatellitesAndNmea410Signal) {
  const GsvSentence gsv =
      ParseGsv("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74");
  EXPECT_EQ(gsv.Total.Text, "3");
  EXPECT_EQ(gsv.Number.Text, "1");
  EXPECT_EQ(gsv.InView.Text, "11");
  ASSERT_EQ(gsv.Satellites.size(), 4U);
  EXPECT_EQ(gsv.Satellites[3].Prn.Text, "13");
  EXPECT_EQ(gsv.Satellites[3].Snr.Value, "00");
  // After the three leading fields come sixteen more, four for each satellite. Nothing is left
  // over, so there is no signal field.
  EXPECT_FALSE(gsv.Signal);

  const GsvSentence signal = ParseGsv("$GPGSV,1,1,02,03,82,340,28,06,15,300,43,8*00");
  // Nine fields follow the leading three here: two satellites of four fields each, and one over,
  // which is taken as the signal.
  ASSERT_EQ(signal.Satellites.size(), 2U);
  ASSERT_TRUE(signal.Signal);
  EXPECT_EQ(signal.Signal->Value, "8");

  const GsvSentence partial = ParseGsv("$GLGSV,1,1,02,77,77,286,43,83,78,,*6D");
  // The last satellite has neither azimuth nor signal strength but still counts, as its four
  // places are there.
  ASSERT_EQ(partial.Satellites.size(), 2U);
  EXPECT_EQ(partial.Satellites[1].Elevation.Number(), 78.0);
  EXPECT_FALSE(partial.Satellites[1].Azimuth.Number());
}

// The examples above the parsers, as receivers sent them.
TEST(NmeaSentencesTest, ReceiversExamplesInTheirPlaces) {
  const GgaSentence gga =
      ParseGga("$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76");
  EXPECT_EQ(gga.Longitude.Hemisphere.Text, "W");
  EXPECT_EQ(gga.Satellites.Text, "8");
  EXPECT_EQ(gga.Hdop.Number(), 1.03);
  EXPECT_EQ(gga.Altitude.Number(), 61.7);
  EXPECT_EQ(gga.GeoidSeparation.Number(), 55.2);

  const GnsSentence gns =
      ParseGns("$GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,25.63,11.24,,*70");
  EXPECT_EQ(gns.Latitude.Hemisphere.Text, "S");
  EXPECT_EQ(gns.Modes.Text, "RR");
  EXPECT_EQ(gns.Altitude.Number(), 25.63);
  EXPECT_EQ(gns.GeoidSeparation.Number(), 11.24);

  const RmcSentence rmc =
      ParseRmc("$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43");
  EXPECT_EQ(rmc.Speed.Number(), 0.02);
  EXPECT_EQ(rmc.Course.Number(), 31.66);
  ASSERT_TRUE(ReadDate(rmc.Date));
  EXPECT_EQ(ReadDate(rmc.Date)->Month, 5);
  // Both variation fields are empty, and the mode must still be found behind them.
  EXPECT_EQ(rmc.Mode.Value, "A");

  const GsaSentence gsa = ParseGsa("$GPGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.72,1.03,1.38*0A");
  // Index 7 is the eighth and last satellite in use; the places from index 8 on are empty.
  EXPECT_EQ(gsa.Satellites[7].Text, "13");
  EXPECT_EQ(gsa.Satellites[8].Text, "");
  EXPECT_EQ(gsa.Vdop.Number(), 1.38);

  const GsvSentence gsv =
      ParseGsv("$GPGSV,3,1,11,10,63,137,17,07,61,098,15,05,59,290,20,08,54,157,30*70");
  ASSERT_EQ(gsv.Satellites.size(), 4U);
  EXPECT_EQ(gsv.Satellites[0].Prn.Text, "10");
  EXPECT_EQ(gsv.Satellites[3].Snr.Value, "30");
}

TEST(NmeaSentencesTest, TimesAndDates) {
  // Text and value are the same, as these inputs carry no checksum.
  const auto time = [](std::string_view text) { return ReadTime({text, text}); };
  ASSERT_TRUE(time("235959.25"));
  EXPECT_EQ(time("235959.25")->Hours, 23);
  EXPECT_EQ(time("235959.25")->Minutes, 59);
  EXPECT_EQ(time("235959.25")->Seconds, 59);
  EXPECT_EQ(time("235959.25")->Milliseconds, 250);
  // Digits beyond the third are cut off. The fraction is read by place, so .25 means 250 ms and
  // not 25.
  EXPECT_EQ(time("000000.12345")->Milliseconds, 123);
  // Second 60 is allowed for a leap second; 61 is among the refused inputs below.
  EXPECT_EQ(time("000060")->Seconds, 60);
  EXPECT_EQ(time("123519.")->Milliseconds, 0);
  for (const char* bad :
       {"", "12351", "1235x9", "240000", "126000", "000061", "123519,5", "123519.5x"})
    EXPECT_FALSE(time(bad)) << bad;

  const auto date = [](std::string_view text) { return ReadDate({text, text}); };
  ASSERT_TRUE(date("230394"));
  EXPECT_EQ(date("230394")->Day, 23);
  EXPECT_EQ(date("230394")->Month, 3);
  // The year stays as the two digits sent; no century is added.
  EXPECT_EQ(date("230394")->Year, 94);
  // Besides wrong lengths and a letter, these hold a day 32, a day 0 and a month 13.
  for (const char* bad : {"", "23039", "2303944", "320194", "001294", "011394", "0101x4"})
    EXPECT_FALSE(date(bad)) << bad;
}

TEST(NmeaSentencesTest, NumbersAreReadWhateverTheLocaleAndOnlyWhole) {
  const auto number = [](std::string_view text) { return NmeaField{text, text}.Number(); };
  EXPECT_EQ(number("545.4"), 545.4);
  EXPECT_EQ(number(" -1.5 "), -1.5);
  EXPECT_EQ(number("1e2"), 100.0);
  // A comma must make the whole text fail rather than yield 1. A number too large for a double,
  // such as 1e400, is refused as well, and so are the words for infinity and not-a-number.
  for (const char* bad : {"", "x", "1,5", "4807.038x", "1e400", "inf", "nan"})
    EXPECT_FALSE(number(bad)) << bad;
}

}  // namespace
