// The NMEA 0183 sentences the beacon reads, each cut once into a typed
// value, and the one talker rule that says which sentences are read as
// what. The main port (NmeaReceiver) and the outputs beside it
// (FixDetailsDecoder) both decode through here; each applies its own rules
// to the fields, so a field keeps its text alongside what can be read from
// it. Nothing is copied: every text is a view into the sentence, which
// must outlive the value. No allocation, except for a GSV's satellites.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace posicast {

// What a sentence is read as, whatever talker sent it.
enum class SentenceKind { Other, GGA, GNS, RMC, GSA, GSV, GST };

// The talker rule. A sentence's address is the five characters after its
// "$": the talker's two letters, then the kind. GGA, GNS and RMC are read
// from GPGGA, GNGNS and GPRMC only, or with talkers=any from every talker
// of two capital letters (GN, GL, GA, ...); GSA, GSV and GST, which only
// the outputs read, from every such talker whatever the setting. Only those
// five characters count: "$GPGGAX," is a GGA here, as it always was on
// the main port; a reader that wants the address to end there looks at
// the value's Address.
SentenceKind KindOf(std::string_view sentence, bool anyTalker);
// True for GGA, GNS and RMC, the sentences with a place.
bool HasPlace(SentenceKind kind);
// A GGA, GNS or RMC that the default talkers=gp leaves aside and
// talkers=any reads: what the note about ignored talkers names.
bool TakenOnlyWithAnyTalker(std::string_view sentence);

// The sentence without its line end and without its checksum: everything
// before the last "*".
std::string_view WithoutChecksum(std::string_view sentence);

// One field of a sentence.
struct NmeaField {
  // As the sentence writes it between two commas. Where a sentence ends
  // early the checksum stays on its last field ("545.4*47"): the main
  // port's texts are these.
  std::string_view Text;
  // As gpsd reads the field: the text before the checksum, empty for a
  // field after it or one the sentence does not have.
  std::string_view Value;

  // Value as a number ("." whatever the locale, blanks around it, an
  // exponent); none for an empty field, other text, or beyond a double.
  std::optional<double> Number() const;
};

// A time of day, hhmmss with an optional fraction (minmea_time).
struct NmeaTime {
  int Hours = 0;
  int Minutes = 0;
  int Seconds = 0;       // 60 in a leap second
  int Milliseconds = 0;  // the first three digits of the fraction
};
// None unless six digits, then nothing or "." and digits, make a time.
std::optional<NmeaTime> ReadTime(const NmeaField& field);

// A date, ddmmyy (minmea_date): the year has two digits.
struct NmeaDate {
  int Day = 0;
  int Month = 0;
  int Year = 0;
};
// None unless six digits make a day and a month that can be.
std::optional<NmeaDate> ReadDate(const NmeaField& field);

// A latitude (ddmm.mmmm, N or S) or longitude (dddmm.mmmm, E or W).
struct NmeaCoordinate {
  NmeaField Number;
  NmeaField Hemisphere;
};

// What every sentence has.
struct NmeaHead {
  // The first field without its "$", before the checksum: "GPGGA".
  std::string_view Address;
  // The fields before the checksum, the address counted (gpsd's count).
  std::size_t FieldCount = 0;
};

// $GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76
struct GgaSentence {
  NmeaHead Head;
  NmeaField Time;             // 1
  NmeaCoordinate Latitude;    // 2, 3
  NmeaCoordinate Longitude;   // 4, 5
  NmeaField Quality;          // 6: 0 no fix, 1 GPS, 2 DGPS, ... 6 estimated
  NmeaField Satellites;       // 7: in use
  NmeaField Hdop;             // 8
  NmeaField Altitude;         // 9: above mean sea level; 10 its unit, M
  NmeaField GeoidSeparation;  // 11; 12 its unit, M
  NmeaField DgpsAge;          // 13
  NmeaField DgpsStation;      // 14
};

// $GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,25.63,11.24,,*70
struct GnsSentence {
  NmeaHead Head;
  NmeaField Time;              // 1
  NmeaCoordinate Latitude;     // 2, 3
  NmeaCoordinate Longitude;    // 4, 5
  NmeaField Modes;             // 6: one letter per constellation, N no fix
  NmeaField Satellites;        // 7: in use
  NmeaField Hdop;              // 8
  NmeaField Altitude;          // 9: above mean sea level
  NmeaField GeoidSeparation;   // 10
  NmeaField DgpsAge;           // 11
  NmeaField DgpsStation;       // 12
  NmeaField NavigationStatus;  // 13: NMEA 4.10
};

// $GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43
struct RmcSentence {
  NmeaHead Head;
  NmeaField Time;              // 1
  NmeaField Status;            // 2: A valid, V warning
  NmeaCoordinate Latitude;     // 3, 4
  NmeaCoordinate Longitude;    // 5, 6
  NmeaField Speed;             // 7: knots
  NmeaField Course;            // 8: degrees true
  NmeaField Date;              // 9: ddmmyy
  NmeaCoordinate Variation;    // 10, 11: degrees, E or W
  NmeaField Mode;              // 12: NMEA 2.3
  NmeaField NavigationStatus;  // 13: NMEA 4.10
};

// $GPGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.72,1.03,1.38*0A
struct GsaSentence {
  NmeaHead Head;
  NmeaField Selection;                   // 1: A automatic, M manual
  NmeaField FixType;                     // 2: 1 none, 2 2D, 3 3D
  std::array<NmeaField, 12> Satellites;  // 3-14: the PRNs in use
  NmeaField Pdop;                        // 15
  NmeaField Hdop;                        // 16
  NmeaField Vdop;                        // 17
  NmeaField System;                      // 18: NMEA 4.10
};

// One satellite of a GSV.
struct GsvSatellite {
  NmeaField Prn;
  NmeaField Elevation;  // degrees
  NmeaField Azimuth;    // degrees
  NmeaField Snr;        // dB-Hz
};

// $GPGSV,3,1,11,10,63,137,17,07,61,098,15,05,59,290,20,08,54,157,30*70
struct GsvSentence {
  NmeaHead Head;
  NmeaField Total;   // 1: sentences in the set
  NmeaField Number;  // 2: this one's number
  NmeaField InView;  // 3: satellites in view
  // Four fields each, as many as the sentence holds before its checksum.
  std::vector<GsvSatellite> Satellites;
  // NMEA 4.10: a field after the satellites' is the signal.
  std::optional<NmeaField> Signal;
};

// $GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A
struct GstSentence {
  NmeaHead Head;
  NmeaField Time;            // 1
  NmeaField Rms;             // 2: of the pseudorange residuals
  NmeaField Major;           // 3: error ellipse's semi-major axis, m
  NmeaField Minor;           // 4: its semi-minor axis, m
  NmeaField Orientation;     // 5: of the major axis, degrees true
  NmeaField LatitudeError;   // 6: standard deviation, m
  NmeaField LongitudeError;  // 7
  NmeaField AltitudeError;   // 8
};

// The parsers. Each reads the fields of a framed sentence, with or without
// its line end, in their places; a field the sentence lacks is empty.
// Which parser suits a sentence is KindOf's answer; each reads its fields
// whatever the address says. The example above each type (and each parser)
// is a receiver's: GPS sentences recorded on 28 May 2011, the GNS of a
// NovAtel OEM7 as its manual shows it; the GST's is made up.
GgaSentence ParseGga(std::string_view sentence);
GnsSentence ParseGns(std::string_view sentence);
RmcSentence ParseRmc(std::string_view sentence);
GsaSentence ParseGsa(std::string_view sentence);
GsvSentence ParseGsv(std::string_view sentence);
GstSentence ParseGst(std::string_view sentence);

// The fields of a sentence one after the other, as the parsers cut them:
// at every comma, the line end no part of any.
class NmeaFieldReader {
 public:
  explicit NmeaFieldReader(std::string_view sentence);
  // The next field; an empty one past the last.
  NmeaField Next();
  const NmeaHead& Head() const { return Head_; }

 private:
  std::string_view Body_;
  std::size_t DataEnd_ = 0;
  std::size_t Position_ = 0;
  bool Done_ = false;
  NmeaHead Head_;
};

}  // namespace posicast
