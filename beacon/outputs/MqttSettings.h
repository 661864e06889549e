// The [mqtt] section of posicast.ini: where the beacon publishes, as whom,
// and what. MQTT is off while broker is empty, or when a key it cannot do
// without is wrong (the warning says which).
#pragma once

#include <functional>
#include <string>

#include "common/IniFile.h"

namespace posicast {

struct MqttSettings {
  // Empty: MQTT is off.
  std::string Host;
  int Port = 1883;
  bool Tls = false;
  std::string Id;
  std::string Prefix = "posicast";
  std::string ClientId;
  std::string Username;
  // From passwordfile; never shown.
  std::string Password;
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
  int KeepAlive = 30;   // seconds
  int Qos = 0;          // of positions
  bool Retain = true;   // of positions
  unsigned Expiry = 0;  // seconds; 0: retained positions never expire
  double Interval = 0;  // seconds between position messages at least
  bool Tpv = true;
  bool OwnTracks = false;
  bool HomeAssistant = false;
  std::string OwnTracksUser = "posicast";
  std::string Tid;

  bool On() const { return !Host.empty(); }
};

// Reads [mqtt], telling note each warning ("warning: ..."), in the words of
// the INI file's other warnings.
MqttSettings ReadMqttSettings(const common::IniFile& ini,
                              const std::function<void(const std::string&)>& note);

// "mqtt://host[:port]" or "mqtts://host[:port]" (a literal IPv6 address in
// brackets) into settings; false, with settings untouched, for anything
// else.
bool ParseBrokerUrl(const std::string& url, MqttSettings& settings);

}  // namespace posicast
