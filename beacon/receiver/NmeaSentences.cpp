/*
 * Turns one framed sentence into a typed value in two steps: KindOf picks the kind from the
 * address alone, and the matching parser then walks the fields with an NmeaFieldReader. The reader
 * only moves forward, so a parser must call Next once for every field in the sentence's order,
 * including those it discards; one call too many or too few shifts every later field. Parsers
 * convert nothing and reject nothing: missing fields come out empty. Number, ReadTime and ReadDate
 * interpret a field afterwards, from its Value, and answer nullopt when it does not qualify.
 */
#include "beacon/receiver/NmeaSentences.h"

#include <algorithm>
#include <cmath>

#include "common/Utilities.h"

namespace posicast {

namespace {

bool IsTalkerLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// An empty text is not digits, so a caller that accepts an empty part has to test for it
// separately, as ReadTime does for the fraction.
bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither length nor characters: the caller must have established that both positions exist
// and hold digits.
int TwoDigitsAt(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Consumes two fields, number first. The reads are separate statements because their order decides
// which field lands where.
NmeaCoordinate ReadCoordinate(NmeaFieldReader& fields) {
  NmeaCoordinate coordinate;
  coordinate.Number = fields.Next();
  coordinate.Hemisphere = fields.Next();
  return coordinate;
}

}  // namespace

SentenceKind KindOf(std::string_view sentence, bool anyTalker) {
  // Six characters are the "$" and a full address, so the substr calls below always get five and
  // then three characters.
  if (sentence.size() < 6 || sentence[0] != '$') return SentenceKind::Other;
  const std::string_view address = sentence.substr(1, 5);
  if (address == "GPGGA") return SentenceKind::GGA;
  if (address == "GNGNS") return SentenceKind::GNS;
  if (address == "GPRMC") return SentenceKind::RMC;
  if (!IsTalkerLetter(address[0]) || !IsTalkerLetter(address[1])) return SentenceKind::Other;
  const std::string_view kind = address.substr(2);
  if (anyTalker) {
    if (kind == "GGA") return SentenceKind::GGA;
    if (kind == "GNS") return SentenceKind::GNS;
    if (kind == "RMC") return SentenceKind::RMC;
  }
  if (kind == "GSA") return SentenceKind::GSA;
  if (kind == "GSV") return SentenceKind::GSV;
  if (kind == "GST") return SentenceKind::GST;
  return SentenceKind::Other;
}

bool HasPlace(SentenceKind kind) {
  return kind == SentenceKind::GGA || kind == SentenceKind::GNS || kind == SentenceKind::RMC;
}

bool TakenOnlyWithAnyTalker(std::string_view sentence) {
  // Asks KindOf under both settings: "$GNRMC" gives true, "$GPRMC" false because it is read either
  // way, and "$GNGSV" false because it has no place.
  return HasPlace(KindOf(sentence, true)) && !HasPlace(KindOf(sentence, false));
}

std::string_view WithoutChecksum(std::string_view sentence) {
  sentence = common::WithoutLineEnd(sentence);
  // Without a "*" rfind gives npos, and substr then keeps the whole sentence.
  return sentence.substr(0, sentence.rfind('*'));
}

std::optional<double> NmeaField::Number() const {
  double value = 0;
  // The finite test also turns away infinities and NaN, so callers can calculate with the result
  // unchecked.
  if (Value.empty() || !common::TryStrToFloat(Value, value) || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "092750", "092750." and "092750.000" are all times; "0927" and "092750Z" are not.
std::optional<NmeaTime> ReadTime(const NmeaField& field) {
  const std::string_view text = field.Value;
  if (text.size() < 6 || !IsDigits(text.substr(0, 6))) return std::nullopt;
  NmeaTime time;
  if (text.size() > 6) {
    const std::string_view fraction = text.substr(7);
    if (text[6] != '.' || (!fraction.empty() && !IsDigits(fraction))) return std::nullopt;
    // Pads a short fraction with zeros and cuts a long one without rounding: "5" gives 500, "1239"
    // gives 123.
    for (std::size_t i = 0; i < 3; ++i)
      time.Milliseconds = time.Milliseconds * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  time.Hours = TwoDigitsAt(text, 0);
  time.Minutes = TwoDigitsAt(text, 2);
  time.Seconds = TwoDigitsAt(text, 4);
  if (time.Hours > 23 || time.Minutes > 59 || time.Seconds > 60) return std::nullopt;
  return time;
}

std::optional<NmeaDate> ReadDate(const NmeaField& field) {
  const std::string_view text = field.Value;
  if (text.size() != 6 || !IsDigits(text)) return std::nullopt;
  NmeaDate date;
  date.Day = TwoDigitsAt(text, 0);
  date.Month = TwoDigitsAt(text, 2);
  date.Year = TwoDigitsAt(text, 4);
  // The day is not checked against the month, so "310211" passes as 31 February; code that builds
  // a calendar date must check that itself.
  if (date.Day < 1 || date.Day > 31 || date.Month < 1 || date.Month > 12) return std::nullopt;
  return date;
}

// DataEnd_ is the position of the last "*", or the body's length when there is none, since npos is
// the larger in the min. It is computed from Body_, so Body_ has to stay declared before it.
NmeaFieldReader::NmeaFieldReader(std::string_view sentence)
    : Body_(common::WithoutLineEnd(sentence)), DataEnd_(std::min(Body_.rfind('*'), Body_.size())) {
  const std::string_view data = Body_.substr(0, DataEnd_);
  // One more than the commas before the checksum, so even an empty sentence counts one field.
  Head_.FieldCount = 1 + static_cast<std::size_t>(std::count(data.begin(), data.end(), ','));
  std::string_view address = data.substr(0, data.find(','));
  if (address.starts_with('$')) address.remove_prefix(1);
  Head_.Address = address;
}

// For a last field "545.4*47" Text is all of it and Value is "545.4". A sentence ending in a comma
// still yields one empty field before the reader is done.
NmeaField NmeaFieldReader::Next() {
  if (Done_) return {};
  const std::size_t comma = Body_.find(',', Position_);
  const std::size_t end = comma == std::string_view::npos ? Body_.size() : comma;
  NmeaField field;
  field.Text = Body_.substr(Position_, end - Position_);
  // A field starting beyond the checksum's "*" keeps an empty Value; without this test the
  // unsigned subtraction would wrap and Value would run on to the end of the body.
  if (Position_ <= DataEnd_)
    field.Value = Body_.substr(Position_, std::min(end, DataEnd_) - Position_);
  if (comma == std::string_view::npos)
    Done_ = true;
  else
    Position_ = comma + 1;
  return field;
}

// $GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76
GgaSentence ParseGga(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  GgaSentence gga;
  gga.Head = fields.Head();
  // Steps over the address, which Head already holds.
  fields.Next();
  gga.Time = fields.Next();
  gga.Latitude = ReadCoordinate(fields);
  gga.Longitude = ReadCoordinate(fields);
  gga.Quality = fields.Next();
  gga.Satellites = fields.Next();
  gga.Hdop = fields.Next();
  gga.Altitude = fields.Next();
  // The altitude's unit is skipped, as is the geoid separation's below; GNS has no unit fields, so
  // its parser reads straight on.
  fields.Next();
  gga.GeoidSeparation = fields.Next();
  fields.Next();
  gga.DgpsAge = fields.Next();
  gga.DgpsStation = fields.Next();
  return gga;
}

// $GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,25.63,11.24,,*70
GnsSentence ParseGns(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  GnsSentence gns;
  gns.Head = fields.Head();
  fields.Next();
  gns.Time = fields.Next();
  gns.Latitude = ReadCoordinate(fields);
  gns.Longitude = ReadCoordinate(fields);
  gns.Modes = fields.Next();
  gns.Satellites = fields.Next();
  gns.Hdop = fields.Next();
  gns.Altitude = fields.Next();
  gns.GeoidSeparation = fields.Next();
  gns.DgpsAge = fields.Next();
  gns.DgpsStation = fields.Next();
  gns.NavigationStatus = fields.Next();
  return gns;
}

// $GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43
RmcSentence ParseRmc(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  RmcSentence rmc;
  rmc.Head = fields.Head();
  fields.Next();
  rmc.Time = fields.Next();
  rmc.Status = fields.Next();
  rmc.Latitude = ReadCoordinate(fields);
  rmc.Longitude = ReadCoordinate(fields);
  rmc.Speed = fields.Next();
  rmc.Course = fields.Next();
  rmc.Date = fields.Next();
  // Variation has the same number-and-letter shape as a coordinate, but its number is plain
  // degrees, not ddmm.mmmm.
  rmc.Variation = ReadCoordinate(fields);
  rmc.Mode = fields.Next();
  rmc.NavigationStatus = fields.Next();
  return rmc;
}

// $GPGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.72,1.03,1.38*0A
GsaSentence ParseGsa(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  GsaSentence gsa;
  gsa.Head = fields.Head();
  fields.Next();
  gsa.Selection = fields.Next();
  gsa.FixType = fields.Next();
  // All twelve places are read even when empty, because the dilutions come after the twelfth.
  for (NmeaField& satellite : gsa.Satellites) satellite = fields.Next();
  gsa.Pdop = fields.Next();
  gsa.Hdop = fields.Next();
  gsa.Vdop = fields.Next();
  gsa.System = fields.Next();
  return gsa;
}

// $GPGSV,3,1,11,10,63,137,17,07,61,098,15,05,59,290,20,08,54,157,30*70
GsvSentence ParseGsv(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  GsvSentence gsv;
  gsv.Head = fields.Head();
  fields.Next();
  gsv.Total = fields.Next();
  gsv.Number = fields.Next();
  gsv.InView = fields.Next();
  const std::size_t count = gsv.Head.FieldCount;
  // Fields after the address, total, number and in-view count. The guard keeps a shorter sentence
  // from wrapping the unsigned subtraction into a huge loop count.
  const std::size_t after = count < 4 ? 0 : count - 4;
  // The example above has 20 fields, so 16 remain and make four satellites.
  for (std::size_t group = 0; group < after / 4; ++group) {
    GsvSatellite satellite;
    satellite.Prn = fields.Next();
    satellite.Elevation = fields.Next();
    satellite.Azimuth = fields.Next();
    satellite.Snr = fields.Next();
    gsv.Satellites.push_back(satellite);
  }
  // With 21 fields 17 remain: four satellites and one field over, the signal. Two or three left
  // over are an incomplete group and are dropped.
  if (after % 4 == 1) gsv.Signal = fields.Next();
  return gsv;
}

// $GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A
GstSentence ParseGst(std::string_view sentence) {
  NmeaFieldReader fields(sentence);
  GstSentence gst;
  gst.Head = fields.Head();
  fields.Next();
  gst.Time = fields.Next();
  gst.Rms = fields.Next();
  gst.Major = fields.Next();
  gst.Minor = fields.Next();
  gst.Orientation = fields.Next();
  gst.LatitudeError = fields.Next();
  gst.LongitudeError = fields.Next();
  gst.AltitudeError = fields.Next();
  return gst;
}

}  // namespace posicast
