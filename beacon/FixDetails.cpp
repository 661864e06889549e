/*
 * Builds one set of fix details per epoch from NMEA sentences, an epoch being the run of sentences
 * that share a time of day. Decode splits each sentence and writes its fields into Epoch_, while
 * DecodeGsv gathers satellites across the sentences of a set. Complete merges those satellites
 * into the epoch and hands it to OnEpochComplete. An epoch ends when the time changes or when the
 * sentence learned as the last one arrives. In the second case Epoch_ keeps the finished data
 * until the next usable sentence starts a new epoch.
 */
#include "beacon/FixDetails.h"

#include <algorithm>
#include <cmath>

#include "common/Utilities.h"

namespace posicast {

namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsTalker(std::string_view talker) {
  return talker.size() == 2 &&
         std::all_of(talker.begin(), talker.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The views point into the text behind body and must not outlive it. Even an empty body gives one
// field, so f[0] always exists.
std::vector<std::string_view> Fields(std::string_view body) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = body.find(',');
    fields.push_back(body.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    body.remove_prefix(comma + 1);
  }
}

std::string_view FieldAt(const std::vector<std::string_view>& f, std::size_t i) {
  return i < f.size() ? f[i] : std::string_view();
}

std::optional<double> Number(std::string_view text) {
  double value = 0;
  if (text.empty() || !common::TryStrToFloat(text, value) || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// ddmm.mmmm and its hemisphere to signed degrees, within `limit`.
std::optional<double> Degrees(std::string_view text, std::string_view hemisphere, char positive,
                              char negative, double limit) {
  const std::optional<double> number = Number(text);
  if (!number || *number < 0 || hemisphere.size() != 1) return std::nullopt;
  // 4807.038 splits into 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
  const double whole = std::trunc(*number / 100);
  const double value = whole + (*number - whole * 100) / 60;
  if (value > limit) return std::nullopt;
  if (hemisphere[0] == positive) return value;
  if (hemisphere[0] == negative) return -value;
  return std::nullopt;
}

// hhmmss with optional fraction to "hh:mm:ss.sss"; empty when not a time.
std::string TimeOfDay(std::string_view text) {
  const std::string_view whole = text.substr(0, 6);
  if (whole.size() != 6 || !IsDigits(whole)) return {};
  std::string fraction = "000";
  if (text.size() > 6) {
    if (text[6] != '.' || (text.size() > 7 && !IsDigits(text.substr(7)))) return {};
    // Digits past the third are cut, not rounded, and short fractions are padded, so ".5" gives
    // "500". Decode compares these strings to notice a new epoch, so "123519" and "123519.00" must
    // come out the same.
    fraction = std::string(text.substr(7, 3));
    fraction.resize(3, '0');
  }
  const int hour = (whole[0] - '0') * 10 + (whole[1] - '0');
  const int minute = (whole[2] - '0') * 10 + (whole[3] - '0');
  const int second = (whole[4] - '0') * 10 + (whole[5] - '0');
  // Second 60 is let through because a leap second is written that way.
  if (hour > 23 || minute > 59 || second > 60) return {};
  return std::string(whole.substr(0, 2)) + ":" + std::string(whole.substr(2, 2)) + ":" +
         std::string(whole.substr(4, 2)) + "." + fraction;
}

// ddmmyy to "YYYY-MM-DD"; two-digit years from 80 on are the 1900s.
std::string CalendarDate(std::string_view text) {
  if (text.size() != 6 || !IsDigits(text)) return {};
  const int day = (text[0] - '0') * 10 + (text[1] - '0');
  const int month = (text[2] - '0') * 10 + (text[3] - '0');
  const int year = (text[4] - '0') * 10 + (text[5] - '0');
  if (day < 1 || day > 31 || month < 1 || month > 12) return {};
  return std::to_string(year < 80 ? 2000 + year : 1900 + year) + "-" +
         std::string(text.substr(2, 2)) + "-" + std::string(text.substr(0, 2));
}

}  // namespace

// Any source that denies the fix wins over those that claim one; otherwise GGA, RMC or GNS must
// claim it. A negative Quality, a zero RmcStatus or GsaMode and an empty GnsFix mean that source
// has not reported, so they neither deny nor claim. A GSA mode of 2 or 3 alone is not enough.
bool FixDetails::HasFix() const {
  if (!Latitude || !Longitude) return false;
  if (Quality == 0 || (RmcStatus != 0 && RmcStatus != 'A') || GnsFix == false || GsaMode == 1)
    return false;
  return Quality > 0 || RmcStatus == 'A' || GnsFix == true;
}

// 0 means no source has reported yet, 1 no fix, 2 and 3 a 2D or 3D fix. Without a GSA mode, a
// known altitude decides between 2 and 3.
int FixDetails::Mode() const {
  if (Quality < 0 && RmcStatus == 0 && !GnsFix && GsaMode == 0) return 0;
  if (!HasFix()) return 1;
  if (GsaMode >= 2) return GsaMode;
  return AltitudeMsl ? 3 : 2;
}

// The date is carried over because only RMC brings one, and an epoch may pass without it.
void FixDetailsDecoder::StartEpoch() {
  FixDetails next;
  next.Date = Epoch_.Date;
  Epoch_ = std::move(next);
  EpochDone_ = false;
  ++EpochsBegun_;
  GsaSeen_ = false;
}

// Sky_ outlives the epoch: when no full GSV set arrived since the last call, the earlier
// satellites are shown again. New sets replace it as a whole, and a PRN found in several sets is
// kept once, as first met.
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
  // Used is marked on the epoch's copy, since it depends on this epoch's GSA sentences while Sky_
  // may serve several epochs.
  for (SatelliteInView& satellite : Epoch_.Satellites)
    satellite.Used = std::find(Epoch_.UsedPrns.begin(), Epoch_.UsedPrns.end(), satellite.Prn) !=
                     Epoch_.UsedPrns.end();
  if (OnEpochComplete) OnEpochComplete(Epoch_);
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
// Sentence numbers must follow one another from 1 to the total; a set with
// one missing is dropped whole. NMEA 4.10 ends the sentence with a signal
// number, which keeps the sets of one talker's signals apart.
void FixDetailsDecoder::DecodeGsv(std::string_view talker, const std::vector<std::string_view>& f) {
  const int total = common::StrToIntDef(FieldAt(f, 1), 0);
  const int number = common::StrToIntDef(FieldAt(f, 2), 0);
  const std::size_t groups = f.size() < 4 ? 0 : (f.size() - 4) / 4;
  std::string set(talker);
  // Four fields precede the satellites and each satellite takes four, so one field left over is
  // the signal number: 21 fields make four satellites plus a signal, 20 make four without.
  if (f.size() >= 4 && (f.size() - 4) % 4 == 1) set += std::string(f.back());
  GsvSet& building = Building_[set];
  // Number 1 is accepted at any time and restarts the set. After a gap the entry is erased, and
  // building must not be touched any more.
  if (total < 1 || total > 9 || number < 1 || number > total ||
      (number != 1 && number != building.Next)) {
    Building_.erase(set);
    return;
  }
  if (number == 1) building.Satellites.clear();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string_view prn = f[4 + 4 * g];
    if (!IsDigits(prn)) continue;
    SatelliteInView satellite;
    satellite.Prn = common::StrToIntDef(prn, 0);
    satellite.Elevation = Number(f[5 + 4 * g]);
    satellite.Azimuth = Number(f[6 + 4 * g]);
    satellite.Snr = Number(f[7 + 4 * g]);
    building.Satellites.push_back(satellite);
  }
  building.Next = number + 1;
  if (number == total) {
    // Only a finished set reaches Complete_, so Complete never sees half a sky. The move has to
    // come before the erase, which destroys building.
    Complete_[set] = std::move(building.Satellites);
    Building_.erase(set);
  }
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
// $GNGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,
// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
// $GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39
void FixDetailsDecoder::Decode(std::string_view sentence) {
  sentence = common::WithoutLineEnd(sentence);
  // A damaged sentence says nothing, as on the main port.
  if (common::HasControlByte(sentence)) return;
  const std::size_t star = sentence.rfind('*');
  if (star != std::string_view::npos) sentence = sentence.substr(0, star);
  if (sentence.size() < 6 || sentence[0] != '$') return;
  const std::string_view id = sentence.substr(1, 5);
  const std::string_view talker = id.substr(0, 2);
  const std::string_view kind = id.substr(2);
  const std::vector<std::string_view> f = Fields(sentence);
  if (EpochDone_) StartEpoch();

  // The length test on f[0] keeps identifiers longer than five characters out of the any-talker
  // case.
  const bool positionTalker = id == "GPGGA" || id == "GNGNS" || id == "GPRMC" ||
                              (AnyTalker && IsTalker(talker) && f[0].size() == 6);
  const bool timed = positionTalker && (kind == "GGA" || kind == "GNS" || kind == "RMC");
  std::string key(id);
  if (timed) {
    const std::string time = TimeOfDay(FieldAt(f, 1));
    // A sentence without a readable time stays in the running epoch. For RMC, GGA, GSA and then
    // RMC with a new time, LastKey_ is GSA, so from then on each GSA closes its epoch without
    // waiting for the next time.
    if (!time.empty() && !Epoch_.Time.empty() && time != Epoch_.Time) {
      // The epoch ended without the sentence that ended the one before:
      // the last one seen ends them from now on.
      EnderKey_ = LastKey_;
      Complete();
      StartEpoch();
    }
    if (!time.empty()) Epoch_.Time = time;
    // RMC has its status in field 2, which moves the position one field to the right.
    const std::size_t lat = kind == "RMC" ? 3 : 2;
    Epoch_.Latitude = Degrees(FieldAt(f, lat), FieldAt(f, lat + 1), 'N', 'S', 90);
    Epoch_.Longitude = Degrees(FieldAt(f, lat + 2), FieldAt(f, lat + 3), 'E', 'W', 180);
    if (kind == "RMC") {
      const std::string_view status = FieldAt(f, 2);
      // '?' stands for a malformed status: it is neither 0 nor 'A', so HasFix counts it as a
      // denial and not as silence.
      Epoch_.RmcStatus = status.size() == 1 ? status[0] : '?';
      Epoch_.SpeedKnots = Number(FieldAt(f, 7));
      Epoch_.Course = Number(FieldAt(f, 8));
      const std::string date = CalendarDate(FieldAt(f, 9));
      if (!date.empty()) Epoch_.Date = date;
    } else {
      if (kind == "GGA") {
        const std::string_view quality = FieldAt(f, 6);
        Epoch_.Quality = IsDigits(quality) ? common::StrToIntDef(quality, 0) : 0;
      } else {
        const std::string_view modes = FieldAt(f, 6);
        // One letter per satellite system: "AN" is a fix through the first system, while "NN" or
        // an empty field is none.
        Epoch_.GnsFix = modes.find_first_not_of('N') != std::string_view::npos;
      }
      // GSA's value takes precedence over this one, whichever sentence comes first.
      if (!Epoch_.Hdop) Epoch_.Hdop = Number(FieldAt(f, 8));
      Epoch_.AltitudeMsl = Number(FieldAt(f, 9));
      // GGA puts a unit after the altitude, GNS does not, hence field 11 against 10.
      Epoch_.GeoidSeparation = Number(FieldAt(f, kind == "GGA" ? 11 : 10));
    }
  } else if (kind == "GSA" && IsTalker(talker)) {
    // Each constellation may send a GSA of its own in one epoch.
    if (!GsaSeen_) Epoch_.UsedPrns.clear();
    GsaSeen_ = true;
    const int mode = common::StrToIntDef(FieldAt(f, 2), 0);
    // With several GSA sentences the best mode stands.
    if (mode >= 1 && mode <= 3) Epoch_.GsaMode = std::max(Epoch_.GsaMode, mode);
    for (std::size_t i = 3; i <= 14 && i < f.size(); ++i)
      if (IsDigits(f[i])) Epoch_.UsedPrns.push_back(common::StrToIntDef(f[i], 0));
    if (const auto pdop = Number(FieldAt(f, 15))) Epoch_.Pdop = pdop;
    if (const auto hdop = Number(FieldAt(f, 16))) Epoch_.Hdop = hdop;
    if (const auto vdop = Number(FieldAt(f, 17))) Epoch_.Vdop = vdop;
  } else if (kind == "GSV" && IsTalker(talker)) {
    DecodeGsv(talker, f);
    // Only the last sentence of a set can end an epoch.
    if (FieldAt(f, 1) != FieldAt(f, 2)) key += ":part";
  }

  // Must come after the time check above, which needs the key of the sentence before this one.
  // Sentences of kinds not decoded here count as well, since they too can be the last of an epoch.
  LastKey_ = key;
  // If RMC is the only sentence sent, the second one closes the first epoch above and, being the
  // learned last sentence, its own epoch here.
  if (key == EnderKey_) {
    Complete();
    EpochDone_ = true;
  }
}

}  // namespace posicast
