#include "beacon/receiver/FixDetails.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "beacon/receiver/NmeaSentences.h"
#include "common/Utilities.h"

namespace posicast {

namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// gpsd 3.22 reads a GGA or GNS only with at least 13 fields, the address
// counted, and an RMC with at least 8; a shorter one tells it nothing.
constexpr std::size_t kGgaGnsFields = 13;
constexpr std::size_t kRmcFields = 8;

// The kind the outputs read a sentence as: the talker rule, and as gpsd
// reads it, only under an address of exactly five characters and, for a
// sentence with a place, with all the fields gpsd wants.
SentenceKind OutputKind(std::string_view sentence, bool anyTalker) {
  const SentenceKind kind = KindOf(sentence, anyTalker);
  const NmeaHead head = NmeaFieldReader(sentence).Head();
  if (head.Address.size() != 5) return SentenceKind::Other;
  if ((kind == SentenceKind::GGA || kind == SentenceKind::GNS) && head.FieldCount < kGgaGnsFields)
    return SentenceKind::Other;
  if (kind == SentenceKind::RMC && head.FieldCount < kRmcFields) return SentenceKind::Other;
  return kind;
}

// ddmm.mmmm and its hemisphere to signed degrees, within `limit`, as gpsd
// reads them: both fields must be there; the number's own sign counts, and
// a hemisphere beginning with `negative` turns it, any other is positive.
std::optional<double> Degrees(const NmeaCoordinate& coordinate, char negative, double limit) {
  const std::optional<double> number = coordinate.Number.Number();
  const std::string_view hemisphere = coordinate.Hemisphere.Value;
  if (!number || hemisphere.empty()) return std::nullopt;
  const double whole = std::trunc(*number / 100);
  const double value = whole + (*number - whole * 100) / 60;
  if (std::fabs(value) > limit) return std::nullopt;
  return hemisphere[0] == negative ? -value : value;
}

// "hh:mm:ss.sss"; empty when not a time.
std::string TimeOfDay(const NmeaField& field) {
  const std::optional<NmeaTime> time = ReadTime(field);
  if (!time) return {};
  std::string fraction = std::to_string(time->Milliseconds);
  fraction.insert(0, 3 - fraction.size(), '0');
  return common::TwoDigits(time->Hours) + ":" + common::TwoDigits(time->Minutes) + ":" +
         common::TwoDigits(time->Seconds) + "." + fraction;
}

// "YYYY-MM-DD"; two-digit years from 80 on are the 1900s.
std::string CalendarDate(const NmeaField& field) {
  const std::optional<NmeaDate> date = ReadDate(field);
  if (!date) return {};
  return std::to_string(date->Year < 80 ? 2000 + date->Year : 1900 + date->Year) + "-" +
         common::TwoDigits(date->Month) + "-" + common::TwoDigits(date->Day);
}

// Seconds of the day of "hh:mm:ss.sss".
double SecondsOfDay(const std::string& time) {
  const auto number = [&](std::size_t at, std::size_t size) {
    return common::StrToIntDef(time.substr(at, size), 0);
  };
  return number(0, 2) * 3600.0 + number(3, 2) * 60.0 + number(6, 2) + number(9, 3) / 1000.0;
}

// A satellite's number as gpsd gives it, from the talker of its sentence
// and the number the receiver sent; none for a talker whose numbers would
// be taken for another constellation's (gpsd leaves those out too). GPS,
// GN and GLONASS talkers use the NMEA ranges; the others number their own
// satellites from 1.
std::optional<int> GpsdPrn(std::string_view talker, int prn) {
  if (talker == "GP" || talker == "GN") return prn;
  if (talker == "GL") return prn >= 1 && prn <= 32 ? prn + 64 : prn;
  if (talker == "GA" && prn >= 1 && prn <= 99) return prn + 300;
  if ((talker == "GB" || talker == "BD") && prn >= 1 && prn <= 63) return prn + 400;
  if (talker == "GQ" && prn >= 1 && prn <= 10) return prn + 192;
  return std::nullopt;
}

// gpsd's constellation and satellite numbers for its PRN.
void Identify(SatelliteInView& satellite) {
  const int prn = satellite.Prn;
  struct Range {
    int First;
    int Last;
    int GnssId;
    int SvidOffset;
  };
  static constexpr Range kRanges[] = {{1, 32, 0, 0},       {33, 64, 1, 87},
                                      {65, 96, 6, -64},    {193, 202, 5, -192},
                                      {301, 399, 2, -300}, {401, 463, 3, -400}};
  for (const Range& range : kRanges)
    if (prn >= range.First && prn <= range.Last) {
      satellite.GnssId = range.GnssId;
      satellite.Svid = prn + range.SvidOffset;
      return;
    }
}

// The dilutions of the satellites in use from their elevations and
// azimuths: the diagonal of the inverse of GᵀG, G's rows a satellite's
// east, north and up cosines and 1 for the receiver's clock. None for
// fewer than four satellites or a geometry that fixes nothing.
struct Dilutions {
  double East, North, Up, Clock;
};
std::optional<Dilutions> GeometryDilutions(const std::vector<SatelliteInView>& satellites) {
  constexpr double kRadians = 3.14159265358979323846 / 180;
  double m[4][8] = {};
  int used = 0;
  for (const SatelliteInView& s : satellites) {
    if (!s.Used || !s.Elevation || !s.Azimuth) continue;
    const double row[4] = {std::cos(*s.Elevation * kRadians) * std::sin(*s.Azimuth * kRadians),
                           std::cos(*s.Elevation * kRadians) * std::cos(*s.Azimuth * kRadians),
                           std::sin(*s.Elevation * kRadians), 1};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i][j] += row[i] * row[j];
    ++used;
  }
  if (used < 4) return std::nullopt;
  for (int i = 0; i < 4; ++i) m[i][4 + i] = 1;
  // Gauss-Jordan with partial pivoting on [GᵀG | I].
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    for (int row = column + 1; row < 4; ++row)
      if (std::fabs(m[row][column]) > std::fabs(m[pivot][column])) pivot = row;
    if (std::fabs(m[pivot][column]) < 1e-12) return std::nullopt;
    std::swap(m[pivot], m[column]);
    const double scale = m[column][column];
    for (double& value : m[column]) value /= scale;
    for (int row = 0; row < 4; ++row) {
      if (row == column) continue;
      const double factor = m[row][column];
      for (int k = 0; k < 8; ++k) m[row][k] -= factor * m[column][k];
    }
  }
  for (int i = 0; i < 4; ++i)
    if (m[i][4 + i] <= 0) return std::nullopt;
  return Dilutions{m[0][4], m[1][5], m[2][6], m[3][7]};
}

}  // namespace

bool FixDetails::HasFix() const {
  if (!Latitude || !Longitude) return false;
  const bool rmcFix = RmcStatus == 'A' || RmcStatus == 'D';
  if (GgaFix == false || (RmcStatus != 0 && !rmcFix) || GnsFix == false || GsaMode == 1)
    return false;
  return GgaFix == true || rmcFix || GnsFix == true;
}

int FixDetails::Mode() const {
  if (!GgaFix && RmcStatus == 0 && !GnsFix && GsaMode == 0) return 0;
  if (!HasFix()) return 1;
  if (GsaMode >= 2) return GsaMode;
  return AltitudeMsl ? 3 : 2;
}

void FixDetailsDecoder::StartEpoch() {
  FixDetails next;
  next.Date = Epoch_.Date;
  Epoch_ = std::move(next);
  EpochDone_ = false;
  ++EpochsBegun_;
  GsaSeen_ = false;
  PlaceSeen_ = false;
}

void FixDetailsDecoder::Complete() {
  if (!Complete_.empty()) {
    Sky_.clear();
    for (const auto& [set, satellites] : Complete_)
      for (const SatelliteInView& satellite : satellites)
        if (std::none_of(Sky_.begin(), Sky_.end(),
                         [&](const SatelliteInView& s) { return s.Prn == satellite.Prn; }))
          Sky_.push_back(satellite);
    Complete_.clear();
  }
  Epoch_.Satellites = Sky_;
  for (SatelliteInView& satellite : Epoch_.Satellites)
    satellite.Used = std::find(Epoch_.UsedPrns.begin(), Epoch_.UsedPrns.end(), satellite.Prn) !=
                     Epoch_.UsedPrns.end();
  Derive();
  if (Events_) Events_->EpochComplete(Epoch_);
}

void FixDetailsDecoder::Derive() {
  if (const std::optional<Dilutions> d = GeometryDilutions(Epoch_.Satellites)) {
    Epoch_.Xdop = std::sqrt(d->East);
    Epoch_.Ydop = std::sqrt(d->North);
    Epoch_.Tdop = std::sqrt(d->Clock);
    Epoch_.Gdop = std::sqrt(d->East + d->North + d->Up + d->Clock);
    if (!Epoch_.Hdop) Epoch_.Hdop = std::sqrt(d->East + d->North);
    if (!Epoch_.Vdop) Epoch_.Vdop = std::sqrt(d->Up);
    if (!Epoch_.Pdop) Epoch_.Pdop = std::sqrt(d->East + d->North + d->Up);
  }
  // As gpsd, a receiver's clock counts from its first fix on.
  const int mode = Epoch_.Mode();
  FixSeen_ = FixSeen_ || mode >= 2;
  Epoch_.FixSeen = FixSeen_;
  // And only an epoch with a date has a time to measure from (gpsd's).
  if (!FixSeen_ || Epoch_.Time.empty() || Epoch_.Date.empty()) return;
  const double seconds = SecondsOfDay(Epoch_.Time);
  if (LastEpoch_) {
    double interval = seconds - LastEpoch_->Seconds;
    if (interval < 0) interval += 86400;  // past midnight
    if (interval > 0) {
      Epoch_.Previous =
          FixDetails::PreviousEpoch{interval, LastEpoch_->Vdop, LastEpoch_->FirstSaidDgps};
      if (mode == 3 && Epoch_.AltitudeMsl && LastEpoch_->AltitudeMsl)
        Epoch_.Climb = (*Epoch_.AltitudeMsl - *LastEpoch_->AltitudeMsl) / interval;
    }
  }
  LastEpoch_ = LastEpoch{seconds, mode == 3 ? Epoch_.AltitudeMsl : std::nullopt,
                         mode == 3 ? Epoch_.Vdop : std::nullopt, Epoch_.FirstSaidDgps};
}

// Sentence numbers must follow one another from 1 to the total; a set with
// one missing is dropped whole. NMEA 4.10 ends the sentence with a signal
// number, which keeps the sets of one talker's signals apart.
void FixDetailsDecoder::DecodeGsv(const GsvSentence& gsv) {
  const int total = common::StrToIntDef(gsv.Total.Value, 0);
  const int number = common::StrToIntDef(gsv.Number.Value, 0);
  std::string set(gsv.Head.Address.substr(0, 2));
  if (gsv.Signal) set += std::string(gsv.Signal->Value);
  GsvSet& building = Building_[set];
  if (total < 1 || total > 9 || number < 1 || number > total ||
      (number != 1 && number != building.Next)) {
    Building_.erase(set);
    return;
  }
  if (number == 1) building.Satellites.clear();
  for (const GsvSatellite& group : gsv.Satellites) {
    if (!IsDigits(group.Prn.Value)) continue;
    const std::optional<int> prn =
        GpsdPrn(gsv.Head.Address.substr(0, 2), common::StrToIntDef(group.Prn.Value, 0));
    if (!prn) continue;
    SatelliteInView satellite;
    satellite.Prn = *prn;
    Identify(satellite);
    satellite.Elevation = group.Elevation.Number();
    satellite.Azimuth = group.Azimuth.Number();
    satellite.Snr = group.Snr.Number();
    building.Satellites.push_back(satellite);
  }
  building.Next = number + 1;
  if (number == total) {
    std::erase_if(Complete_, [&](const auto& done) { return done.first == set; });
    Complete_.emplace_back(set, std::move(building.Satellites));
    Building_.erase(set);
  }
}

void FixDetailsDecoder::DecodeGsa(const GsaSentence& gsa) {
  // Each constellation may send a GSA of its own in one epoch.
  if (!GsaSeen_) Epoch_.UsedPrns.clear();
  GsaSeen_ = true;
  const int mode = common::StrToIntDef(gsa.FixType.Value, 0);
  if (mode >= 1 && mode <= 3) Epoch_.GsaMode = std::max(Epoch_.GsaMode, mode);
  // A GN talker's GSA of NMEA 4.10 names the constellation by number.
  std::string_view talker = gsa.Head.Address.substr(0, 2);
  if (talker == "GN") {
    static constexpr std::string_view kSystems[] = {"GN", "GP", "GL", "GA", "GB"};
    const int system = common::StrToIntDef(gsa.System.Value, 0);
    if (system >= 1 && system <= 4) talker = kSystems[system];
  }
  for (const NmeaField& field : gsa.Satellites)
    if (IsDigits(field.Value))
      if (const std::optional<int> prn = GpsdPrn(talker, common::StrToIntDef(field.Value, 0)))
        Epoch_.UsedPrns.push_back(*prn);
  if (const auto pdop = gsa.Pdop.Number()) Epoch_.Pdop = pdop;
  if (const auto hdop = gsa.Hdop.Number()) Epoch_.Hdop = hdop;
  if (const auto vdop = gsa.Vdop.Number()) Epoch_.Vdop = vdop;
}

// The time of a GGA, GNS or RMC: where it changes, an epoch has ended.
void FixDetailsDecoder::TakeTime(const NmeaField& field) {
  const std::string time = TimeOfDay(field);
  if (!time.empty() && !Epoch_.Time.empty() && time != Epoch_.Time) {
    // The epoch ended without the sentence that ended the one before:
    // the last one seen ends them from now on.
    EnderKey_ = LastKey_;
    Complete();
    StartEpoch();
  }
  if (!time.empty()) Epoch_.Time = time;
}

// The place, as gpsd reads it: both coordinates or neither.
void FixDetailsDecoder::TakePlace(const NmeaCoordinate& latitude, const NmeaCoordinate& longitude) {
  Epoch_.Latitude = Degrees(latitude, 'S', 90);
  Epoch_.Longitude = Degrees(longitude, 'W', 180);
  if (!Epoch_.Latitude || !Epoch_.Longitude) Epoch_.Latitude = Epoch_.Longitude = std::nullopt;
}

template <class Sentence>
void FixDetailsDecoder::TakeHeights(const Sentence& sentence) {
  if (!Epoch_.Hdop) Epoch_.Hdop = sentence.Hdop.Number();
  Epoch_.AltitudeMsl = sentence.Altitude.Number();
  Epoch_.GeoidSeparation = sentence.GeoidSeparation.Number();
  Epoch_.DgpsAge = sentence.DgpsAge.Number();
  Epoch_.DgpsStation = std::nullopt;
  if (IsDigits(sentence.DgpsStation.Value))
    Epoch_.DgpsStation = common::StrToIntDef(sentence.DgpsStation.Value, 0);
}

void FixDetailsDecoder::SayDgps(bool dgps) {
  Epoch_.SaidDgps = Epoch_.SaidDgps || dgps;
  if (!PlaceSeen_) Epoch_.FirstSaidDgps = dgps;
  PlaceSeen_ = true;
}

void FixDetailsDecoder::DecodeGga(const GgaSentence& gga) {
  TakeTime(gga.Time);
  TakePlace(gga.Latitude, gga.Longitude);
  // gpsd 3.22 reports a GGA with a place as a fix whatever its quality
  // says; "0" alone stays no fix, as on the main port.
  Epoch_.GgaFix = gga.Quality.Value != "0";
  Epoch_.Quality = IsDigits(gga.Quality.Value) ? common::StrToIntDef(gga.Quality.Value, 0) : 0;
  SayDgps(Epoch_.Quality == 2);
  TakeHeights(gga);
}

void FixDetailsDecoder::DecodeGns(const GnsSentence& gns) {
  TakeTime(gns.Time);
  TakePlace(gns.Latitude, gns.Longitude);
  Epoch_.GnsFix = gns.Modes.Value.find_first_not_of('N') != std::string_view::npos;
  // gpsd reads the first letter, GPS's, alone.
  SayDgps(gns.Modes.Value.starts_with('D'));
  TakeHeights(gns);
}

void FixDetailsDecoder::DecodeRmc(const RmcSentence& rmc) {
  TakeTime(rmc.Time);
  TakePlace(rmc.Latitude, rmc.Longitude);
  // gpsd reads the first letter only: A and D are a fix.
  Epoch_.RmcStatus = rmc.Status.Value.empty() ? '?' : rmc.Status.Value[0];
  SayDgps(rmc.Mode.Value.starts_with('D'));  // NMEA 2.3's mode
  Epoch_.SpeedKnots = rmc.Speed.Number();
  Epoch_.Course = rmc.Course.Number();
  const std::string date = CalendarDate(rmc.Date);
  if (!date.empty()) Epoch_.Date = date;
  Epoch_.MagneticVariation = rmc.Variation.Number.Number();
  if (Epoch_.MagneticVariation && rmc.Variation.Hemisphere.Value.starts_with('W'))
    Epoch_.MagneticVariation = -*Epoch_.MagneticVariation;
}

void FixDetailsDecoder::DecodeGst(const GstSentence& gst) {
  TakeTime(gst.Time);
  FixDetails::NoiseStatistics noise;
  noise.Time = TimeOfDay(gst.Time);
  noise.Rms = gst.Rms.Number();
  noise.Major = gst.Major.Number();
  noise.Minor = gst.Minor.Number();
  noise.Orientation = gst.Orientation.Number();
  noise.Latitude = gst.LatitudeError.Number();
  noise.Longitude = gst.LongitudeError.Number();
  noise.Altitude = gst.AltitudeError.Number();
  Epoch_.Noise = noise;
}

// The sentences and their fields: beacon/NmeaSentences.h, with an example
// of each.
void FixDetailsDecoder::Decode(std::string_view sentence) {
  sentence = common::WithoutLineEnd(sentence);
  // A damaged sentence says nothing, as on the main port.
  if (common::HasControlByte(sentence)) return;
  const std::string_view data = WithoutChecksum(sentence);
  if (data.size() < 6 || data[0] != '$') return;
  if (EpochDone_) StartEpoch();

  std::string key(data.substr(1, 5));
  switch (OutputKind(sentence, AnyTalker)) {
    case SentenceKind::GGA:
      DecodeGga(ParseGga(sentence));
      break;
    case SentenceKind::GNS:
      DecodeGns(ParseGns(sentence));
      break;
    case SentenceKind::RMC:
      DecodeRmc(ParseRmc(sentence));
      break;
    case SentenceKind::GSA:
      DecodeGsa(ParseGsa(sentence));
      break;
    case SentenceKind::GST:
      DecodeGst(ParseGst(sentence));
      break;
    case SentenceKind::GSV: {
      const GsvSentence gsv = ParseGsv(sentence);
      DecodeGsv(gsv);
      // Only the last sentence of a set can end an epoch.
      if (gsv.Total.Value != gsv.Number.Value) key += ":part";
      break;
    }
    case SentenceKind::Other:
      break;
  }

  LastKey_ = key;
  if (key == EnderKey_) {
    Complete();
    EpochDone_ = true;
  }
}

std::optional<std::chrono::system_clock::time_point> EpochUtc(const FixDetails& epoch) {
  // "YYYY-MM-DD" and "hh:mm:ss.sss", as the decoder checked them.
  if (epoch.Date.size() != 10 || epoch.Time.size() != 12) return std::nullopt;
  std::tm parts{};
  parts.tm_year = common::StrToIntDef(epoch.Date.substr(0, 4), 1970) - 1900;
  parts.tm_mon = common::StrToIntDef(epoch.Date.substr(5, 2), 1) - 1;
  parts.tm_mday = common::StrToIntDef(epoch.Date.substr(8, 2), 1);
  parts.tm_hour = common::StrToIntDef(epoch.Time.substr(0, 2), 0);
  parts.tm_min = common::StrToIntDef(epoch.Time.substr(3, 2), 0);
  parts.tm_sec = common::StrToIntDef(epoch.Time.substr(6, 2), 0);
  const int milliseconds = common::StrToIntDef(epoch.Time.substr(9, 3), 0);
  const std::time_t seconds = timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(milliseconds);
}

}  // namespace posicast
