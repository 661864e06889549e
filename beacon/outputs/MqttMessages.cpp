#include "beacon/outputs/MqttMessages.h"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "beacon/outputs/GpsdJsonSession.h"
#include "common/Utilities.h"

namespace posicast {

namespace {

using Json = nlohmann::json;

// Without an HDOP: the estimate for a poor one (10), not a perfect one.
constexpr double kUnknownAccuracy = 190.0;
constexpr double kKilometresPerHourPerKnot = 1.852;

std::string Text(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Located(const FixDetails& epoch) {
  return epoch.HasFix() && epoch.Latitude && epoch.Longitude;
}

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// Seconds since 1970 of "YYYY-MM-DD" and "hh:mm:ss.sss"; -1 when either is
// not such a text.
long long UnixSeconds(const std::string& date, const std::string& time) {
  std::tm parts{};
  if (date.size() != 10 || time.size() < 8) return -1;
  parts.tm_year = common::StrToIntDef(std::string_view(date).substr(0, 4), -1) - 1900;
  parts.tm_mon = common::StrToIntDef(std::string_view(date).substr(5, 2), -1) - 1;
  parts.tm_mday = common::StrToIntDef(std::string_view(date).substr(8, 2), -1);
  parts.tm_hour = common::StrToIntDef(std::string_view(time).substr(0, 2), -1);
  parts.tm_min = common::StrToIntDef(std::string_view(time).substr(3, 2), -1);
  parts.tm_sec = common::StrToIntDef(std::string_view(time).substr(6, 2), -1);
  if (parts.tm_year < 70 || parts.tm_mon < 0 || parts.tm_mday < 1 || parts.tm_hour < 0 ||
      parts.tm_min < 0 || parts.tm_sec < 0)
    return -1;
  return static_cast<long long>(timegm(&parts));
}

// Home Assistant's object ids: letters, digits, _ and -.
std::string ObjectId(const std::string& text) {
  std::string id = text;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return id;
}

}  // namespace

double AccuracyMetres(const FixDetails& epoch) {
  // The TPV's eph, so that every client shows one accuracy.
  const double accuracy = Rounded(HorizontalError(epoch).value_or(kUnknownAccuracy), 1);
  return accuracy >= 1 ? accuracy : 1;
}

std::string OwnTracksLocation(const FixDetails& epoch, const std::string& tid,
                              std::chrono::system_clock::time_point now) {
  if (!Located(epoch)) return {};
  long long tst = UnixSeconds(epoch.Date, epoch.Time);
  if (tst < 0)
    tst = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Json location = {{"_type", "location"},
                   {"lat", Rounded(*epoch.Latitude, 7)},
                   {"lon", Rounded(*epoch.Longitude, 7)},
                   {"tst", tst},
                   {"acc", std::lround(AccuracyMetres(epoch))}};
  if (epoch.SpeedKnots)
    location["vel"] = std::lround(*epoch.SpeedKnots * kKilometresPerHourPerKnot);
  if (epoch.Course) location["cog"] = std::lround(*epoch.Course);
  if (epoch.AltitudeMsl && epoch.Mode() == 3) location["alt"] = std::lround(*epoch.AltitudeMsl);
  location["tid"] = tid;
  return Text(location);
}

std::string HomeAssistantAttributes(const FixDetails& epoch) {
  if (!Located(epoch)) return {};
  Json attributes = {{"latitude", Rounded(*epoch.Latitude, 7)},
                     {"longitude", Rounded(*epoch.Longitude, 7)},
                     {"gps_accuracy", AccuracyMetres(epoch)}};
  if (epoch.AltitudeMsl && epoch.Mode() == 3)
    attributes["altitude"] = Rounded(*epoch.AltitudeMsl, 1);
  return Text(attributes);
}

std::string BeaconTopic(const MqttSettings& settings, const std::string& leaf) {
  return settings.Prefix + "/" + settings.Id + "/" + leaf;
}

std::string HomeAssistantDiscoveryTopic(const MqttSettings& settings) {
  return "homeassistant/device_tracker/" + ObjectId(settings.Prefix + "_" + settings.Id) +
         "/config";
}

std::string HomeAssistantDiscovery(const MqttSettings& settings) {
  const std::string id = ObjectId(settings.Prefix + "_" + settings.Id);
  const Json config = {
      {"name", nullptr},
      {"unique_id", id},
      {"object_id", id},
      {"source_type", "gps"},
      {"json_attributes_topic", BeaconTopic(settings, "location")},
      {"availability_topic", BeaconTopic(settings, "status")},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
      {"device",
       {{"identifiers", Json::array({id})}, {"name", settings.Id}, {"manufacturer", "Posicast"}}}};
  return Text(config);
}

}  // namespace posicast
