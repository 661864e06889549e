/*
 * Builds JSON payloads and topic names from an epoch and the settings; it sends nothing and keeps
 * no state. Both location builders share one test for a usable fix and one accuracy, and return an
 * empty string without a fix, which MqttPublisher takes as nothing to send. Discovery takes its
 * topics from BeaconTopic, so that they match those published to.
 */
#include "beacon/outputs/MqttMessages.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "beacon/outputs/GpsdJsonSession.h"
#include "common/Utilities.h"

namespace posicast {

namespace {

using common::Rounded;
using Json = nlohmann::json;

// Without an HDOP: the estimate for a poor one (10), not a perfect one.
constexpr double kUnknownAccuracy = 190.0;
constexpr double kKilometresPerHourPerKnot = 1.852;

// One line of JSON. With the default handler dump would throw on bytes that are not UTF-8, which a
// name from the settings may hold.
std::string Text(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The callers dereference both coordinates, so a fix without them does not count.
bool Located(const FixDetails& epoch) {
  return epoch.HasFix() && epoch.Latitude && epoch.Longitude;
}

// Home Assistant's object ids: letters, digits, _ and -.
std::string ObjectId(const std::string& text) {
  // Works byte by byte: "posicast_my boat.1" becomes "posicast_my_boat_1". The cast matters, as
  // isalnum is undefined for a negative char.
  std::string id = text;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return id;
}

}  // namespace

double AccuracyMetres(const FixDetails& epoch) {
  // The TPV's eph, so that every client shows one accuracy.
  const double accuracy = Rounded(HorizontalError(epoch).value_or(kUnknownAccuracy), 1);
  // At least 1, so that rounding to whole metres for OwnTracks cannot give 0: 0.4 becomes 1, while
  // 1.3 stays.
  return accuracy >= 1 ? accuracy : 1;
}

std::string OwnTracksLocation(const FixDetails& epoch, const std::string& tid,
                              std::chrono::system_clock::time_point now) {
  if (!Located(epoch)) return {};
  const long long tst = std::chrono::duration_cast<std::chrono::seconds>(
                            EpochUtc(epoch).value_or(now).time_since_epoch())
                            .count();
  Json location = {{"_type", "location"},
                   {"lat", Rounded(*epoch.Latitude, 7)},
                   {"lon", Rounded(*epoch.Longitude, 7)},
                   {"tst", tst},
                   {"acc", std::lround(AccuracyMetres(epoch))}};
  // In whole km/h: 10 knots are 18.52 and go out as 19.
  if (epoch.SpeedKnots)
    location["vel"] = std::lround(*epoch.SpeedKnots * kKilometresPerHourPerKnot);
  if (epoch.Course) location["cog"] = std::lround(*epoch.Course);
  // An altitude the epoch carries is left out unless the mode is 3.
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
  // The two payload words must be those MqttPublisher sends on the status topic and sets as its
  // will. The null name makes Home Assistant show the device's name alone.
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
