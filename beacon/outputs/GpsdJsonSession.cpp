#include "beacon/outputs/GpsdJsonSession.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/Utilities.h"

namespace posicast {

namespace {

using common::Rounded;
using Json = nlohmann::ordered_json;

// gpsd's protocol version as gpsd 3.22 speaks it.
constexpr int kProtoMajor = 3;
constexpr int kProtoMinor = 14;
// gpsd's error estimates per unit of dilution (metres, one sigma): along
// one axis (epx, epy), upwards (epv), and for HDOP and PDOP (eph, sep);
// with DGPS a quarter of each.
constexpr double kAxisUere = 15.0;
constexpr double kVerticalUere = 23.0;
constexpr double kPositionUere = 19.0;
constexpr double kDgpsShare = 0.25;
// What gpsd gives as the time's error when it has a time.
constexpr double kTimeError = 0.005;
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

std::string Line(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\r\n";
}

std::string TimeOf(const FixDetails& epoch) {
  if (epoch.Date.empty() || epoch.Time.empty()) return {};
  if (!epoch.FixSeen && epoch.Mode() < 2) return {};
  return epoch.Date + "T" + epoch.Time + "Z";
}

Json DeviceJson(const GpsdFeed& feed) {
  Json device = {{"class", "DEVICE"}, {"path", feed.DevicePath}, {"driver", "NMEA0183"}};
  if (!feed.Activated.empty()) device["activated"] = feed.Activated;
  device["flags"] = feed.Activated.empty() ? 0 : 1;
  device["native"] = 0;
  device["bps"] = feed.Bps;
  device["parity"] = "N";
  device["stopbits"] = 1;
  device["cycle"] = 1.0;
  return device;
}

// Which sentences make it DGPS: FixDetails::SaidDgps.
double Uere(bool dgps, double uere) {
  return dgps ? uere * kDgpsShare : uere;
}

// One satellite as gpsd writes it.
Json SatelliteJson(const SatelliteInView& satellite) {
  Json s = {{"PRN", satellite.Prn}};
  if (satellite.Elevation) s["el"] = Rounded(*satellite.Elevation, 1);
  if (satellite.Azimuth) s["az"] = Rounded(*satellite.Azimuth, 1);
  s["ss"] = satellite.Snr ? Rounded(*satellite.Snr, 1) : 0.0;
  s["used"] = satellite.Used;
  if (satellite.GnssId) {
    s["gnssid"] = *satellite.GnssId;
    s["svid"] = satellite.Svid;
  }
  return s;
}

// The fields in gpsd's order, each where gpsd gives it.
Json TpvJson(const GpsdFeed& feed, const FixDetails& epoch) {
  Json tpv = {{"class", "TPV"}, {"device", feed.DevicePath}};
  const int mode = epoch.Mode();
  if (mode >= 2 && epoch.SaidDgps) tpv["status"] = 2;
  tpv["mode"] = mode;
  const std::string time = TimeOf(epoch);
  if (!time.empty()) {
    tpv["time"] = time;
    tpv["ept"] = kTimeError;
  }
  if (mode < 2) return tpv;
  tpv["lat"] = Rounded(*epoch.Latitude, 9);
  tpv["lon"] = Rounded(*epoch.Longitude, 9);
  if (mode == 3 && epoch.AltitudeMsl) {
    if (epoch.GeoidSeparation)
      tpv["altHAE"] = Rounded(*epoch.AltitudeMsl + *epoch.GeoidSeparation, 4);
    tpv["altMSL"] = Rounded(*epoch.AltitudeMsl, 4);
    tpv["alt"] = Rounded(*epoch.AltitudeMsl, 4);
  }
  std::optional<double> epx;
  std::optional<double> epy;
  std::optional<double> epv;
  if (epoch.Xdop && epoch.Ydop) {
    epx = *epoch.Xdop * Uere(epoch.SaidDgps, kAxisUere);
    epy = *epoch.Ydop * Uere(epoch.SaidDgps, kAxisUere);
    tpv["epx"] = Rounded(*epx, 3);
    tpv["epy"] = Rounded(*epy, 3);
  }
  if (mode == 3 && epoch.Vdop) {
    epv = *epoch.Vdop * Uere(epoch.FirstSaidDgps, kVerticalUere);
    tpv["epv"] = Rounded(*epv, 3);
  }
  if (epoch.Course) {
    tpv["track"] = Rounded(*epoch.Course, 4);
    if (epoch.MagneticVariation) {
      // gpsd adds the variation, east positive, to the true course.
      double magnetic = std::fmod(*epoch.Course + *epoch.MagneticVariation, 360.0);
      if (magnetic < 0) magnetic += 360;
      tpv["magtrack"] = Rounded(magnetic, 4);
    }
  }
  if (epoch.MagneticVariation) tpv["magvar"] = Rounded(*epoch.MagneticVariation, 1);
  if (epoch.SpeedKnots) tpv["speed"] = Rounded(*epoch.SpeedKnots * kMetresPerSecondPerKnot, 3);
  if (epoch.Climb) tpv["climb"] = Rounded(*epoch.Climb, 3);
  if (epoch.Previous) {
    // The speed's error from two places, each as far off as its larger
    // axis error; the climb's from two heights, the one before as far off
    // as this one where it had no estimate.
    const double seconds = epoch.Previous->Seconds;
    if (epx && epy) tpv["eps"] = Rounded(2 * std::max(*epx, *epy) / seconds, 2);
    if (epv) {
      const double before =
          epoch.Previous->Vdop
              ? *epoch.Previous->Vdop * Uere(epoch.Previous->FirstSaidDgps, kVerticalUere)
              : *epv;
      tpv["epc"] = Rounded((before + *epv) / seconds, 2);
    }
  }
  if (epoch.GeoidSeparation) tpv["geoidSep"] = Rounded(*epoch.GeoidSeparation, 3);
  if (const auto eph = HorizontalError(epoch)) tpv["eph"] = Rounded(*eph, 3);
  if (epoch.Pdop) tpv["sep"] = Rounded(*epoch.Pdop * Uere(epoch.FirstSaidDgps, kPositionUere), 3);
  if (epoch.DgpsAge) tpv["dgpsAge"] = Rounded(*epoch.DgpsAge, 1);
  if (epoch.DgpsStation) tpv["dgpsSta"] = *epoch.DgpsStation;
  return tpv;
}

Json SkyJson(const GpsdFeed& feed, const FixDetails& epoch) {
  Json sky = {{"class", "SKY"}, {"device", feed.DevicePath}};
  const std::string time = TimeOf(epoch);
  if (!time.empty()) sky["time"] = time;
  const auto dop = [&](const char* name, const std::optional<double>& value) {
    if (value) sky[name] = Rounded(*value, 2);
  };
  dop("xdop", epoch.Xdop);
  dop("ydop", epoch.Ydop);
  dop("vdop", epoch.Vdop);
  dop("tdop", epoch.Tdop);
  dop("hdop", epoch.Hdop);
  dop("gdop", epoch.Gdop);
  dop("pdop", epoch.Pdop);
  int used = 0;
  Json satellites = Json::array();
  for (const SatelliteInView& satellite : epoch.Satellites) {
    used += satellite.Used ? 1 : 0;
    satellites.push_back(SatelliteJson(satellite));
  }
  sky["nSat"] = epoch.Satellites.size();
  sky["uSat"] = epoch.Satellites.empty() ? epoch.UsedPrns.size() : static_cast<std::size_t>(used);
  sky["satellites"] = std::move(satellites);
  return sky;
}

// The receiver's pseudorange noise statistics, where it sent a GST.
std::optional<Json> GstJson(const GpsdFeed& feed, const FixDetails& epoch) {
  if (!epoch.Noise) return std::nullopt;
  const FixDetails::NoiseStatistics& noise = *epoch.Noise;
  Json gst = {{"class", "GST"}, {"device", feed.DevicePath}};
  if (!epoch.Date.empty() && !noise.Time.empty() && (epoch.FixSeen || epoch.Mode() >= 2))
    gst["time"] = epoch.Date + "T" + noise.Time + "Z";
  const auto field = [&](const char* name, const std::optional<double>& value) {
    if (value) gst[name] = Rounded(*value, 3);
  };
  field("rms", noise.Rms);
  field("major", noise.Major);
  field("minor", noise.Minor);
  field("orient", noise.Orientation);
  field("lat", noise.Latitude);
  field("lon", noise.Longitude);
  field("alt", noise.Altitude);
  return gst;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<double> HorizontalError(const FixDetails& epoch) {
  if (!epoch.Hdop) return std::nullopt;
  return *epoch.Hdop * Uere(epoch.FirstSaidDgps, kPositionUere);
}

std::string VersionObject() {
  return Line({{"class", "VERSION"},
               {"release", POSICAST_VERSION},
               {"rev", "posicast " POSICAST_VERSION},
               {"proto_major", kProtoMajor},
               {"proto_minor", kProtoMinor}});
}

std::string DeviceObject(const GpsdFeed& feed) {
  return Line(DeviceJson(feed));
}

std::string DevicesObject(const GpsdFeed& feed) {
  return Line({{"class", "DEVICES"}, {"devices", Json::array({DeviceJson(feed)})}});
}

std::string TpvObject(const GpsdFeed& feed, const FixDetails& epoch) {
  return Line(TpvJson(feed, epoch));
}

std::string SkyObject(const GpsdFeed& feed, const FixDetails& epoch) {
  return Line(SkyJson(feed, epoch));
}

std::string EpochReports(const GpsdFeed& feed, const FixDetails& epoch) {
  const std::optional<Json> gst = GstJson(feed, epoch);
  return TpvObject(feed, epoch) + (gst ? Line(*gst) : std::string()) + SkyObject(feed, epoch);
}

std::string ErrorObject(std::string_view message) {
  return Line({{"class", "ERROR"}, {"message", message}});
}

std::string GpsdJsonSession::Receive(std::string_view bytes) {
  std::string out;
  if (CutOff_) return out;
  Pending_.append(bytes);
  while (HandleOne(out)) {
  }
  if (Pending_.size() > kMaxPendingInput) {
    CutOff_ = true;
    Pending_.clear();
  }
  return out;
}

bool GpsdJsonSession::HandleOne(std::string& out) {
  std::size_t start = 0;
  while (start < Pending_.size() && (IsBlank(Pending_[start]) || Pending_[start] == ';')) ++start;
  Pending_.erase(0, start);
  if (Pending_.empty()) return false;

  // Whatever cannot be a command is answered once it is complete, and the
  // connection stays.
  const auto refuseUpToEnd = [&](std::size_t from) {
    const std::size_t end = Pending_.find_first_of(";\n", from);
    if (end == std::string::npos) return false;
    std::string text = Pending_.substr(0, end);
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    out += ErrorObject("Unrecognized request '" + text + "'");
    Pending_.erase(0, end + 1);
    return true;
  };
  if (Pending_[0] != '?') return refuseUpToEnd(0);
  std::size_t nameEnd = 1;
  while (nameEnd < Pending_.size() && IsLetter(Pending_[nameEnd])) ++nameEnd;
  if (nameEnd == Pending_.size()) return false;
  const std::string name = Pending_.substr(1, nameEnd - 1);
  const char next = Pending_[nameEnd];
  if (next == ';' || IsBlank(next)) {
    out += Command(name, nullptr);
    Pending_.erase(0, nameEnd + 1);
    return true;
  }
  if (next != '=') return refuseUpToEnd(nameEnd);

  const std::string rest = Pending_.substr(nameEnd + 1);
  const std::size_t lineEnd = rest.find('\n');
  std::istringstream in(rest);
  Json argument;
  try {
    in >> argument;
  } catch (const Json::exception& e) {
    // A syntax error says where it is; anything else (a number beyond a
    // double's range) is raised once the text up to the stream's position
    // was read.
    std::size_t end = std::string::npos;
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&e)) {
      // The command ends at the line's end, or else at the first ";" after
      // the fault; until one comes, the rest is still on its way.
      end = lineEnd != std::string::npos ? lineEnd
                                         : rest.find(';', syntax->byte > 0 ? syntax->byte - 1 : 0);
    } else {
      // The text was whole up to the value: the command ends at the next
      // ";" or line end, and a command after it on the line still counts.
      in.clear();
      const std::streamoff read = in.tellg();
      end = rest.find_first_of(";\n", read < 0 ? 0 : static_cast<std::size_t>(read));
    }
    if (end == std::string::npos) return false;
    out += ErrorObject("Invalid " + name + ": " + std::string(e.what()));
    Pending_.erase(0, nameEnd + 1 + end + 1);
    return true;
  }
  const std::streamoff consumed = in.tellg();
  std::size_t end = consumed < 0 ? rest.size() : static_cast<std::size_t>(consumed);
  while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t')) ++end;
  if (end < rest.size() && (rest[end] == ';' || rest[end] == '\r' || rest[end] == '\n')) ++end;
  const std::string text = argument.dump(-1, ' ', false, Json::error_handler_t::replace);
  Pending_.erase(0, nameEnd + 1 + end);
  out += argument.is_object() ? Command(name, &text)
                              : ErrorObject("Invalid " + name + ": not a JSON object");
  return true;
}

std::string GpsdJsonSession::Command(std::string_view name, const std::string* argument) {
  // Whatever a client's command raises is that client's error: the session
  // answers it and goes on, and nothing reaches the beacon's error report.
  try {
    return Answer(name, argument);
  } catch (const std::exception& e) {
    return ErrorObject("Invalid " + std::string(name) + ": " + e.what());
  }
}

std::string GpsdJsonSession::Answer(std::string_view name, const std::string* argument) {
  if (name == "WATCH") return Watch(argument);
  if (name == "POLL") return PollObject();
  if (name == "VERSION") return VersionObject();
  if (name == "DEVICES") return DevicesObject(Feed_);
  // Settings of the device are not taken: the receiver's line is the INI's.
  if (name == "DEVICE") return DeviceObject(Feed_);
  return ErrorObject("Unrecognized request '?" + std::string(name) + "'");
}

std::string GpsdJsonSession::Watch(const std::string* argument) {
  if (argument != nullptr) {
    const Json policy = Json::parse(*argument);
    bool enable = true;
    bool json = Json_;
    bool nmea = Nmea_;
    int raw = Raw_;
    bool scaled = Scaled_;
    // A watcher of another device would wait for ever for its reports.
    if (const auto device = policy.find("device");
        device != policy.end() && device->is_string() && *device != Feed_.DevicePath)
      return ErrorObject("No such device as " + device->get<std::string>());
    for (const auto& item : policy.items()) {
      const std::string& key = item.key();
      const Json& value = item.value();
      const auto flag = [&](bool& target) {
        if (!value.is_boolean()) return false;
        target = value.get<bool>();
        return true;
      };
      bool good = true;
      if (key == "enable") {
        good = flag(enable);
      } else if (key == "json") {
        good = flag(json);
      } else if (key == "nmea") {
        good = flag(nmea);
      } else if (key == "scaled") {
        good = flag(scaled);
      } else if (key == "raw") {
        good =
            value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 2;
        if (good) raw = static_cast<int>(value.get<long long>());
        if (value.is_boolean()) {
          raw = value.get<bool>() ? 1 : 0;
          good = true;
        }
      }
      // Other attributes (device, timing, pps, ...) are taken and ignored.
      if (!good) return ErrorObject("Invalid WATCH: bad value of " + key);
    }
    // A watcher that asks for nothing in particular gets JSON, as from gpsd.
    if (enable && !policy.contains("json") && !nmea && raw == 0) json = true;
    Enable_ = enable;
    Json_ = json;
    Nmea_ = nmea;
    Raw_ = raw;
    Scaled_ = scaled;
  }
  return DevicesObject(Feed_) + WatchObject();
}

std::string GpsdJsonSession::WatchObject() const {
  return Line({{"class", "WATCH"},
               {"enable", Enable_},
               {"json", Json_},
               {"nmea", Nmea_},
               {"raw", Raw_},
               {"scaled", Scaled_},
               {"timing", false},
               {"split24", false},
               {"pps", false}});
}

std::string GpsdJsonSession::PollObject() const {
  Json poll = {{"class", "POLL"}};
  Json tpv = Json::array();
  Json gst = Json::array();
  Json sky = Json::array();
  if (Feed_.LastEpoch) {
    const std::string time = TimeOf(*Feed_.LastEpoch);
    if (!time.empty()) poll["time"] = time;
    tpv.push_back(TpvJson(Feed_, *Feed_.LastEpoch));
    if (std::optional<Json> noise = GstJson(Feed_, *Feed_.LastEpoch))
      gst.push_back(std::move(*noise));
    sky.push_back(SkyJson(Feed_, *Feed_.LastEpoch));
  }
  poll["active"] = Feed_.Activated.empty() ? 0 : 1;
  poll["tpv"] = std::move(tpv);
  poll["gst"] = std::move(gst);
  poll["sky"] = std::move(sky);
  return Line(poll);
}

std::string GpsdJsonSession::Report(const std::string& reports) const {
  if (!WatchingJson()) return {};
  return reports;
}

std::string GpsdJsonSession::Relay(std::string_view sentence) const {
  if (!WatchingNmea()) return {};
  return std::string(common::WithoutLineEnd(sentence)) + "\r\n";
}

}  // namespace posicast
