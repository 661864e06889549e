#include "beacon/mainport/BeaconSettings.h"

#include <algorithm>

#include "beacon/outputs/AllowedHosts.h"
#include "beacon/outputs/MqttSettings.h"
#include "beacon/outputs/UdpNmea.h"
#include "common/IniWarnings.h"
#include "common/MachineName.h"
#include "common/Utilities.h"

namespace posicast {

using namespace common;

namespace {

// A speed of the table, or 4800 for any other.
LineSpeed BaudRateOf(int value) {
  const auto* const found = std::find(kBaudRateValues.begin(), kBaudRateValues.end(), value);
  if (found == kBaudRateValues.end()) return LineSpeed::Bps4800;
  return static_cast<LineSpeed>(found - kBaudRateValues.begin());
}

bool IsLineSpeed(std::string_view value) {
  return IsWholeNumber(value) && std::find(kBaudRateValues.begin(), kBaudRateValues.end(),
                                           StrToIntDef(value, 0)) != kBaudRateValues.end();
}

bool IsCount(std::string_view value) {
  return IsWholeNumber(value) && StrToIntDef(value, -1) >= 0;
}

// NTP's shared-memory units are numbered in a byte.
constexpr int kMaxShmUnit = 255;

bool IsShmUnit(std::string_view value) {
  return IsCount(value) && StrToIntDef(value, -1) <= kMaxShmUnit;
}

bool IsTalkerChoice(std::string_view value) {
  return value == "any" || value == "gp";
}

constexpr IniKeyRule kPosicastIniRules[] = {
    {"gpsd", "comport", IsWholeNumber, "a port number", "1"},
    {"gpsd", "portname", nullptr, "", ""},
    {"gpsd", "baudrate", IsLineSpeed,
     "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400", "4800"},
    {"gpsd", "rawmode", IsYesOrNo, "yes or no", "no"},
    {"gpsd", "talkers", IsTalkerChoice, "any or gp", "gp"},
    {"gpsd", "checksum", IsYesOrNo, "yes or no", "no"},
    {"gpsd", "ipport", nullptr, "", ""},
    {"gpsd", "ipaddr", nullptr, "", ""},
    {"gpsd", "reopen", IsYesOrNo, "yes or no", "yes"},
    {"gpsd", "startcommand", nullptr, "", ""},
    {"gpsd", "nmeaport", nullptr, "", ""},
    {"gpsd", "nmeaclients", IsCount, "a number of clients, 0 or more", "10"},
    {"gpsd", "jsonport", nullptr, "", ""},
    {"gpsd", "jsonclients", IsCount, "a number of clients, 0 or more", "64"},
    {"gpsd", "chronysock", nullptr, "", ""},
    {"gpsd", "chronyshm", IsShmUnit, "a unit number, 0 to 255", "off"},
    {"gpsd", "httpport", nullptr, "", ""},
    {"gpsd", "httpclients", IsCount, "a number of clients, 0 or more", "32"},
    {"gpsd", "httphosts", nullptr, "", ""},
    {"gpsd", "udpdest", nullptr, "", ""},
    {"gpsd", "udpttl", nullptr, "", ""},
    {"gpsd", "logkeep", IsCount, "a number of files, 0 or more", "all (none deleted)"},
    {"windows", "MainX", IsWholeNumber, "a whole number", "0"},
    {"windows", "MainY", IsWholeNumber, "a whole number", "0"},
};

// Port n (COMn) is the serial port /dev/ttyS(n-1). Only the number's low
// byte counts, and 0 stands for the first port.
std::string SerialPortPath(int comPort) {
  return "/dev/ttyS" + std::to_string(std::max(comPort & 0xFF, 1) - 1);
}

// A count of clients; the default for one that is not a count (the warning
// names the default, so that is what is used).
int ClientCount(const IniFile& ini, std::string_view key, int def) {
  const int value = ini.ReadInteger("gpsd", key, def);
  return value < 0 ? def : value;
}

// The arguments that -d and -s are counted among: the options every program
// takes (--config FILE, --headless) are not in their places.
std::vector<std::string> SwitchPlaces(const std::vector<std::string>& args) {
  std::vector<std::string> places;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "-c" || args[i] == "--config") {
      ++i;
      continue;
    }
    if (args[i] == "--headless" || args[i].starts_with("--config=")) continue;
    places.push_back(args[i]);
  }
  return places;
}

bool SwitchGiven(const std::vector<std::string>& places, const std::string& name) {
  return (!places.empty() && places[0] == name) || (places.size() > 1 && places[1] == name);
}

}  // namespace

std::vector<std::string> PosicastIniWarnings(const IniFile& ini) {
  return IniWarnings(ini, kPosicastIniRules);
}

BeaconSettings ReadBeaconSettings(const std::vector<std::string>& args,
                                  const ProgramLocations& locations) {
  BeaconSettings s;
  const std::vector<std::string> places = SwitchPlaces(args);
  s.DebugLogging = SwitchGiven(places, "-d");
  s.SimulationMode = SwitchGiven(places, "-s");
  for (std::size_t i = 2; i < places.size(); ++i)
    if (places[i] == "-d" || places[i] == "-s")
      s.Notes.push_back("warning: " + places[i] +
                        " counts only as the first or second argument; it is ignored here");
  s.IniPath = locations.IniFile;
  s.LogDir = locations.LogDir;

  const IniFile ini(s.IniPath);
  if (!ini.ReadError().empty())
    s.Notes.push_back(ini.ReadError() + ": the defaults are used and the file is left as it is.");
  for (const std::string& warning : PosicastIniWarnings(ini))
    s.Notes.push_back("warning: " + warning);
  const std::string portName = ini.ReadString("gpsd", "portname", "");
  // A device name that cannot be taken must not fall back to comport: that
  // opens the first serial port, which may be a console or a modem.
  for (const auto& [key, value] : ini.ReadSectionValues("gpsd")) {
    if (!SameIniName(key, "portname")) continue;
    s.PortNameRefused = value.find('\0') != std::string::npos;
    break;
  }
  if (portName.starts_with("/dev/pts/"))
    s.Notes.push_back("warning: " + ini.FileName() + ": [gpsd] portname=" + portName +
                      ": a pseudo-terminal's name goes to the next terminal opened once it is "
                      "gone; name a stable link to it instead");
  // The first serial port of a PC may be a console, a UPS or a modem: an
  // installed beacon opens only a device someone named.
  s.ReceiverNamed =
      !portName.empty() || !ini.ReadString("gpsd", "comport", "").empty() || !locations.Installed;
  s.PortName = portName.empty() ? SerialPortPath(ini.ReadInteger("gpsd", "comport", 1)) : portName;
  s.BaudRate = BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800));
  s.Reopen = ini.ReadString("gpsd", "reopen", "yes") != "no";
  // No value read from a line holds a line end: this default tells a key
  // that is absent from one set to nothing.
  const std::string startCommand = ini.ReadString("gpsd", "startcommand", "\n");
  if (startCommand == "\n")
    s.StartCommand = std::string(SerialPoller::kDefaultStartCommand);
  else
    s.StartCommand = startCommand.empty() ? "" : startCommand + "\r";
  s.RawMode = ini.ReadString("gpsd", "rawmode", "no") == "yes";
  s.AnyTalker = ini.ReadString("gpsd", "talkers", "") == "any";
  s.CheckSum = ini.ReadString("gpsd", "checksum", "no") == "yes";
  s.Port = ini.ReadString("gpsd", "ipport", "2947");
  s.Address = ini.ReadString("gpsd", "ipaddr", "");

  OutputSettings& outputs = s.Outputs;
  outputs.Address = s.Address;
  outputs.NmeaPort = ini.ReadString("gpsd", "nmeaport", "");
  outputs.NmeaClients = ClientCount(ini, "nmeaclients", 10);
  outputs.JsonPort = ini.ReadString("gpsd", "jsonport", "");
  outputs.JsonClients = ClientCount(ini, "jsonclients", 64);
  outputs.ChronySocket = ini.ReadString("gpsd", "chronysock", "");
  const int shmUnit = ini.ReadInteger("gpsd", "chronyshm", -1);
  outputs.ChronyShmUnit = shmUnit >= 0 && shmUnit <= kMaxShmUnit ? shmUnit : -1;
  outputs.WebPort = ini.ReadString("gpsd", "httpport", "");
  outputs.WebClients = ClientCount(ini, "httpclients", 32);
  outputs.WebHosts = AllowedHosts::MachineNames(MachineName());
  for (const std::string& name : CommaSeparated(ini.ReadString("gpsd", "httphosts", "")))
    outputs.WebHosts.push_back(name);
  const auto note = [&s](const std::string& text) { s.Notes.push_back(text); };
  outputs.Mqtt = ReadMqttSettings(ini, note);
  outputs.Udp = ReadUdpSettings(ini, note);
  outputs.AnyTalker = s.AnyTalker;
  outputs.RawMode = s.RawMode;
  outputs.DevicePath = s.PortName;
  outputs.Bps = static_cast<int>(kBaudRateValues[static_cast<std::size_t>(s.BaudRate)]);

  s.LogKeep = std::max(ini.ReadInteger("gpsd", "logkeep", -1), -1);
  s.WindowLeft = ini.ReadInteger("windows", "MainX", 0);
  s.WindowTop = ini.ReadInteger("windows", "MainY", 0);
  return s;
}

}  // namespace posicast
