/*
 * Reads the [mqtt] section into MqttSettings and tells the user about each value it cannot use.
 * The rule table produces the warnings for keys with a checked format; ReadMqttSettings then runs
 * the same checks again and leaves the default where one fails. A bad name or number falls back to
 * something usable, but a malformed broker, an unreadable file or half a certificate pair turns
 * MQTT off, which an empty Host stands for. Order counts: the id is settled first, since the
 * client id and tid are derived from it.
 */
#include "beacon/outputs/MqttSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/IniWarnings.h"
#include "common/MachineName.h"
#include "common/Utilities.h"

namespace posicast {

using namespace common;

namespace {

// Text that does not convert gives -1 and so fails the range. 65535 is the most that MQTT's 16-bit
// keep-alive field holds.
bool IsKeepAlive(std::string_view value) {
  const int seconds = StrToIntDef(value, -1);
  return IsWholeNumber(value) && seconds >= 5 && seconds <= 65535;
}

bool IsQos(std::string_view value) {
  return value == "0" || value == "1" || value == "2";
}

// The default of -1 makes a number that does not convert fail, so the cast to unsigned in
// ReadMqttSettings gets no negative value.
bool IsSeconds(std::string_view value) {
  return IsWholeNumber(value) && StrToIntDef(value, -1) >= 0;
}

bool IsInterval(std::string_view value) {
  double seconds = 0;
  return TryStrToFloat(value, seconds) && seconds >= 0 && seconds <= 86400;
}

// One unknown word fails the whole list, but only for the warning: ReadMqttSettings still takes
// the words it knows.
bool IsFormatList(std::string_view value) {
  return std::ranges::all_of(CommaSeparated(value), [](const std::string& format) {
    return format == "tpv" || format == "owntracks" || format == "homeassistant";
  });
}

// A null check accepts any value and only makes the key known; a key that is not listed is
// reported as unknown. The last two texts say what was expected and what is used instead, so they
// must agree with the fallbacks in ReadMqttSettings.
constexpr IniKeyRule kMqttRules[] = {
    {"mqtt", "broker", nullptr, "", ""},
    {"mqtt", "id", nullptr, "", ""},
    {"mqtt", "prefix", nullptr, "", ""},
    {"mqtt", "clientid", nullptr, "", ""},
    {"mqtt", "username", nullptr, "", ""},
    {"mqtt", "passwordfile", nullptr, "", ""},
    {"mqtt", "cafile", nullptr, "", ""},
    {"mqtt", "certfile", nullptr, "", ""},
    {"mqtt", "keyfile", nullptr, "", ""},
    {"mqtt", "keepalive", IsKeepAlive, "seconds from 5 to 65535", "30"},
    {"mqtt", "qos", IsQos, "0, 1 or 2", "0"},
    {"mqtt", "retain", IsYesOrNo, "yes or no", "yes"},
    {"mqtt", "expiry", IsSeconds, "a number of seconds, 0 or more", "0 (no expiry)"},
    {"mqtt", "interval", IsInterval, "seconds from 0 to 86400", "0"},
    {"mqtt", "formats", IsFormatList, "tpv, owntracks or homeassistant, comma-separated",
     "the known ones"},
    {"mqtt", "owntracksuser", nullptr, "", ""},
    {"mqtt", "tid", nullptr, "", ""},
};

// Not a topic level of its own: a name with these would publish elsewhere
// or subscribe to many.
bool IsTopicLevel(std::string_view name) {
  return !name.empty() && name.find_first_of("/+#") == std::string_view::npos &&
         !HasControlByte(name);
}

// Several levels are fine, as in "home/boat". A slash at either end would make an empty level once
// BeaconTopic adds its own.
bool IsTopicPrefix(std::string_view prefix) {
  return !prefix.empty() && prefix.find_first_of("+#") == std::string_view::npos &&
         !prefix.starts_with('/') && !prefix.ends_with('/') && !HasControlByte(prefix);
}

bool Readable(const std::string& path) {
  return std::ifstream(path).good();
}

}  // namespace

// settings changes only when the whole URL is valid; on false it is as it was. Without a port,
// port stays empty and the scheme decides; a colon with nothing after it is an error.
bool ParseBrokerUrl(const std::string& url, MqttSettings& settings) {
  bool tls = false;
  std::string_view rest(url);
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    rest.remove_prefix(8);
    tls = true;
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  // An IPv6 address has colons of its own, so it needs brackets: for "[::1]:8884" close is 4, host
  // "::1" and port "8884". Without them "fe80::1" would split into "fe80" and ":1", which the
  // digit test refuses.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  // Refuses user names, paths and queries too: what follows the scheme may be a host and a port,
  // nothing else.
  if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos || HasControlByte(host))
    return false;
  // The registered ports of MQTT, with TLS and without.
  int number = tls ? 8883 : 1883;
  if (!port.empty()) {
    // At most five digits, so the number fits an int: "70000" passes here and fails the range
    // below.
    if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5)
      return false;
    number = StrToIntDef(port, 0);
    if (number < 1 || number > 65535) return false;
  }
  settings.Host = host;
  settings.Port = number;
  settings.Tls = tls;
  return true;
}

MqttSettings ReadMqttSettings(const IniFile& ini,
                              const std::function<void(const std::string&)>& note) {
  MqttSettings settings;
  const std::string broker = ini.ReadString("mqtt", "broker", "");
  // Has to match the start of the texts from IniWarnings exactly, as the password warning is found
  // by comparing whole strings.
  const std::string where = ini.FileName() + ": [mqtt] ";
  // A password in the INI file is more than an unknown key: say where it
  // belongs instead.
  std::string passwordKey;
  // Keeps the key as the file spells it, because the warning quotes that spelling.
  for (const auto& entry : ini.ReadSectionValues("mqtt"))
    if (SameIniName(entry.first, "password")) passwordKey = entry.first;
  // Comes before the test for a broker, so that mistakes in the section are told even while MQTT
  // is off.
  for (const std::string& warning : IniWarnings(ini, kMqttRules)) {
    if (!passwordKey.empty() && warning == where + passwordKey + ": unknown key, ignored")
      note("warning: " + where + passwordKey +
           ": a password is read only from the file that passwordfile names; ignored");
    else
      note("warning: " + warning);
  }
  if (broker.empty()) return settings;
  if (!ParseBrokerUrl(broker, settings)) {
    note("warning: " + where + "broker=" + broker +
         ": expected mqtt://host[:port] or mqtts://host[:port]; MQTT is off");
    return settings;
  }
  // Nothing below stops MQTT but a file it cannot do without.
  auto off = [&settings] {
    // ParseBrokerUrl has filled Host by now, so it must be emptied again to mean off.
    settings.Host.clear();
    return settings;
  };

  std::string machine = MachineName();
  // The machine's name becomes a topic level when id is missing or unusable, so it has to pass the
  // same test itself.
  if (!IsTopicLevel(machine)) machine = "posicast";
  settings.Id = ini.ReadString("mqtt", "id", "");
  if (settings.Id.empty()) {
    settings.Id = machine;
  } else if (!IsTopicLevel(settings.Id)) {
    note("warning: " + where + "id=" + settings.Id + ": expected a name without /, + or #; using " +
         machine);
    settings.Id = machine;
  }
  const std::string prefix = ini.ReadString("mqtt", "prefix", "");
  if (!prefix.empty() && !IsTopicPrefix(prefix))
    note("warning: " + where + "prefix=" + prefix +
         ": expected topic levels without + or # and no / at either end; using posicast");
  else if (!prefix.empty())
    settings.Prefix = prefix;
  settings.ClientId = ini.ReadString("mqtt", "clientid", "posicast-" + settings.Id);
  // ReadString's default covers a missing key; this covers one that is present but empty.
  if (settings.ClientId.empty()) settings.ClientId = "posicast-" + settings.Id;
  settings.Username = ini.ReadString("mqtt", "username", "");

  const std::string passwordFile = ini.ReadString("mqtt", "passwordfile", "");
  if (!passwordFile.empty()) {
    // Binary, so that the password's bytes arrive unchanged.
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
      note("warning: " + where + "passwordfile=" + passwordFile + ": cannot be read; MQTT is off");
      return off();
    }
    std::ostringstream text;
    text << in.rdbuf();
    settings.Password = text.str();
    // The file's last line end is not part of the password.
    while (!settings.Password.empty() &&
           (settings.Password.back() == '\n' || settings.Password.back() == '\r'))
      settings.Password.pop_back();
    struct stat status {};
    // Any permission bit for group or others brings the warning: mode 640 does, 600 does not. The
    // password is used all the same.
    if (::stat(passwordFile.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      note("warning: " + where + "passwordfile=" + passwordFile +
           ": others than its owner may read it; chmod 600 it");
  }
  // Tested now, so that a wrong path is named here and does not show up later as a failed TLS
  // handshake. Keys that are not set are passed over.
  for (const char* key : {"cafile", "certfile", "keyfile"}) {
    const std::string path = ini.ReadString("mqtt", key, "");
    if (path.empty() || Readable(path)) continue;
    note("warning: " + where + key + "=" + path + ": cannot be read; MQTT is off");
    return off();
  }
  settings.CaFile = ini.ReadString("mqtt", "cafile", "");
  settings.CertFile = ini.ReadString("mqtt", "certfile", "");
  settings.KeyFile = ini.ReadString("mqtt", "keyfile", "");
  // A client certificate is of no use without its private key, nor the key without it.
  if (settings.CertFile.empty() != settings.KeyFile.empty()) {
    note("warning: " + where + "certfile and keyfile go together; MQTT is off");
    return off();
  }

  // Read with an empty default, which fails the check: a missing or bad value leaves what
  // MqttSettings starts with, and the table has already warned about a bad one.
  const std::string keepAlive = ini.ReadString("mqtt", "keepalive", "");
  if (IsKeepAlive(keepAlive)) settings.KeepAlive = StrToIntDef(keepAlive, 30);
  const std::string qos = ini.ReadString("mqtt", "qos", "");
  if (IsQos(qos)) settings.Qos = StrToIntDef(qos, 0);
  settings.Retain = ini.ReadString("mqtt", "retain", "yes") != "no";
  const std::string expiry = ini.ReadString("mqtt", "expiry", "");
  if (IsSeconds(expiry)) settings.Expiry = static_cast<unsigned>(StrToIntDef(expiry, 0));
  const std::string interval = ini.ReadString("mqtt", "interval", "");
  if (IsInterval(interval)) TryStrToFloat(interval, settings.Interval);

  const std::string formats = ini.ReadString("mqtt", "formats", "");
  if (!formats.empty()) {
    // A list replaces the default and does not add to it: formats=owntracks turns tpv off.
    settings.Tpv = false;
    for (const std::string& format : CommaSeparated(formats)) {
      // Each flag is or-ed with its old value, so that order and repeats do not matter; plain
      // assignment would let the last word undo "tpv" in "tpv,owntracks".
      settings.Tpv = settings.Tpv || format == "tpv";
      settings.OwnTracks = settings.OwnTracks || format == "owntracks";
      settings.HomeAssistant = settings.HomeAssistant || format == "homeassistant";
    }
  }
  const std::string user = ini.ReadString("mqtt", "owntracksuser", "");
  // The name becomes the middle level of the OwnTracks topic, so it must be a single level.
  if (!user.empty() && !IsTopicLevel(user))
    note("warning: " + where + "owntracksuser=" + user +
         ": expected a name without /, + or #; using posicast");
  else if (!user.empty())
    settings.OwnTracksUser = user;
  // The id "boat" gives "bo"; an id of one character gives a tid of one, which is not checked
  // further. Sizes count bytes, so a letter beyond ASCII takes two or more.
  const std::string fallbackTid = settings.Id.substr(0, 2);
  settings.Tid = ini.ReadString("mqtt", "tid", "");
  if (settings.Tid.empty()) {
    settings.Tid = fallbackTid;
  } else if (settings.Tid.size() != 2 || HasControlByte(settings.Tid)) {
    note("warning: " + where + "tid=" + settings.Tid + ": expected two characters; using " +
         fallbackTid);
    settings.Tid = fallbackTid;
  }
  return settings;
}

}  // namespace posicast
