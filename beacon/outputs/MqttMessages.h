// What the beacon publishes to an MQTT broker besides gpsd's TPV and SKY:
// an OwnTracks location, and Home Assistant's discovery of a device
// tracker with the attributes it reads. JSON, without a line end.
#pragma once

#include <chrono>
#include <string>

#include "beacon/outputs/MqttSettings.h"
#include "beacon/receiver/FixDetails.h"

namespace posicast {

// OwnTracks' "location"; empty without a fix. tst is the fix's time, or
// now when the epoch has no date.
std::string OwnTracksLocation(const FixDetails& epoch, const std::string& tid,
                              std::chrono::system_clock::time_point now);

// latitude, longitude and gps_accuracy, for the tracker's attributes topic;
// empty without a fix.
std::string HomeAssistantAttributes(const FixDetails& epoch);

// The retained config message on HomeAssistantDiscoveryTopic.
std::string HomeAssistantDiscovery(const MqttSettings& settings);
std::string HomeAssistantDiscoveryTopic(const MqttSettings& settings);

// <prefix>/<id>/<leaf>
std::string BeaconTopic(const MqttSettings& settings, const std::string& leaf);

// A horizontal accuracy in metres as gpsd estimates it (eph), never 0:
// Home Assistant drops a location without one.
double AccuracyMetres(const FixDetails& epoch);

}  // namespace posicast
