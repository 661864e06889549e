/*
 * Reads the settings, opens the receiver and serves its position to the clients. SendData builds
 * one status line, broadcasts it and refreshes the labels; a decoded batch calls it directly, the
 * timer calls it in between, and a batch moves the timer's grid. In raw mode sentences are relayed
 * as they arrive and no status line is built. Outputs have to be attached before Start, since
 * ReadIni fills their settings and Start starts them only if they are there.
 */
#include "beacon/mainport/BeaconService.h"

#include <algorithm>
#include <clocale>

#include "beacon/mainport/BeaconProtocol.h"
#include "beacon/outputs/AllowedHosts.h"
#include "beacon/outputs/MqttSettings.h"
#include "common/ConfigLocation.h"
#include "common/DateTime.h"
#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "common/IniWarnings.h"
#include "common/MachineName.h"
#include "common/ScopeExit.h"
#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

namespace {

// A speed of the table, or 4800 for any other.
LineSpeed BaudRateOf(int value) {
  // The position in the table is cast straight to the enum, so kBaudRateValues and LineSpeed must
  // keep the same order.
  const auto* const found = std::find(kBaudRateValues.begin(), kBaudRateValues.end(), value);
  if (found == kBaudRateValues.end()) return LineSpeed::Bps4800;
  return static_cast<LineSpeed>(found - kBaudRateValues.begin());
}

// Accepts the speeds that BaudRateOf finds in the same table, so the default named in the rule,
// 4800, is what a rejected value really gets.
bool IsLineSpeed(std::string_view value) {
  return IsWholeNumber(value) && std::find(kBaudRateValues.begin(), kBaudRateValues.end(),
                                           StrToIntDef(value, 0)) != kBaudRateValues.end();
}

// The fallback of -1 makes a number that cannot be converted fail just as a negative one does; 0
// passes.
bool IsCount(std::string_view value) {
  return IsWholeNumber(value) && StrToIntDef(value, -1) >= 0;
}

bool IsTalkerChoice(std::string_view value) {
  return value == "any" || value == "gp";
}

// The last column is the default told to the user and has to agree with the one ReadIni applies,
// such as 10 for nmeaclients. Rows with no check carry neither an expected form nor a default.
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
  // comport=3 gives /dev/ttyS2. 0 and 256 both have a low byte of 0, which is raised to 1 and
  // gives /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(std::max(comPort & 0xFF, 1) - 1);
}

// A count of clients; the default for one that is not a count (the warning
// names the default, so that is what is used).
int ClientCount(const IniFile& ini, std::string_view key, int def) {
  // -5 gives the default, while 0 is a valid count and is kept.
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
      // Steps over the file name too, which would otherwise take a place: "--config a.ini -d"
      // leaves -d first. If the option comes last, the index passes the end and the loop stops.
      ++i;
      continue;
    }
    if (args[i] == "--headless" || args[i].starts_with("--config=")) continue;
    places.push_back(args[i]);
  }
  return places;
}

// Looks at no more than two places, so "-d -s" sets both switches, but in "x y -d" the switch
// stays off and Start warns about it.
bool SwitchGiven(const std::vector<std::string>& places, const std::string& name) {
  return (!places.empty() && places[0] == name) || (places.size() > 1 && places[1] == name);
}

}  // namespace

std::vector<std::string> PosicastIniWarnings(const IniFile& ini) {
  return IniWarnings(ini, kPosicastIniRules);
}

void BeaconView::Note(const std::string& text) {
  WriteNote(text);
}

// Handlers are hooked up here, but no port is opened until Start. The poller, listener, timer,
// clock and view are held by reference and must outlive the service.
BeaconService::BeaconService(SerialPoller& receiverLink, ListeningSocket& listener,
                             Timer& beaconTimer, const Clock& clock, BeaconView& view)
    : ReceiverLink_(receiverLink),
      Listener_(listener),
      BeaconTimer_(beaconTimer),
      Clock_(clock),
      View_(view),
      Server_(listener, StatusSession::kSlotCount, [this] {
        // The raw mode is asked for when a session is made, not when the service is built, because
        // ReadIni sets it later.
        return std::make_unique<StatusSession>(ReceiverLink_.Receiver().RawMode(),
                                               Server_.ClientCount(), this);
      }) {
  Server_.OnConnectionRecord = [this](const std::string& kind, const std::string& text) {
    Log("Connection", kind, text);
  };
  ReceiverLink_.Receiver().SetEvents(this);
  Server_.OnClientCountChanged = [this] { UpdateBeaconTimer(); };
  BeaconTimer_.OnTimer = [this] { SendPeriodicStatus(); };
  BeaconGridStart_ = Clock_.Steady();
  BeaconTimer_.Start(kBeaconInterval);
}

// The handlers capture this object, while the poller and the timer live on after it; a handler
// left in place would call into a destroyed service.
BeaconService::~BeaconService() {
  ReceiverLink_.OnPortLost = nullptr;
  ReceiverLink_.OnPortReopened = nullptr;
  BeaconTimer_.Stop();
  BeaconTimer_.OnTimer = nullptr;
  ReceiverLink_.Receiver().SetEvents(nullptr);
}

// Keeps a pointer and takes no ownership, so the outputs must stay alive as long as the service
// may use them.
void BeaconService::AttachOutputs(BeaconOutputs& outputs) {
  Outputs_ = &outputs;
  Outputs_->OnNote = [this](const std::string& text) { View_.Note(text); };
}

// Does nothing while logging is off or before Start has made the log. Until one record has been
// written, a write error is passed on to the caller, so a log that cannot be used at all shows at
// start-up. After the first success an error goes to OnRecordFailed instead, if that is set.
void BeaconService::Log(const std::string& source, const std::string& kind,
                        const std::string& text) {
  if (!DebugLogging_ || !DebugLog_) return;
  try {
    DebugLog_->LogDebug(source, kind, text);
  } catch (const LogWriteError& e) {
    // A full disk must not stop the beacon: the record is lost, not the fix.
    if (!OnRecordFailed || !LogTookARecord_) throw;
    OnRecordFailed(e.what());
    return;
  }
  LogTookARecord_ = true;
  if (OnRecordWritten) OnRecordWritten();
}

void BeaconService::Start(const std::vector<std::string>& args, const std::string& exeDir) {
  // Made before ReadIni, which sets how many rotated files the log keeps.
  DebugLog_ = std::make_unique<Logger>(Clock_);
  DebugLog_->SetLogDir(ChosenLogDir(exeDir));
  // Numbers are written with "." whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  View_.AddTrayIcon();
  const std::vector<std::string> places = SwitchPlaces(args);
  DebugLogging_ = SwitchGiven(places, "-d");
  SimulationMode_ = SwitchGiven(places, "-s");
  for (std::size_t i = 2; i < places.size(); ++i)
    if (places[i] == "-d" || places[i] == "-s")
      View_.Note("warning: " + places[i] +
                 " counts only as the first or second argument; it is ignored here");
  // "/opt/p" gets a slash and "/opt/p/" does not get a second. An empty exeDir gets none either,
  // since a lone slash would name the root directory.
  IniPath_ =
      ChosenIniFile(exeDir + (exeDir.empty() || exeDir.back() == '/' ? "" : "/") + kIniFileName);
  // Runs before the first record, so that logkeep is already in force, and before the port is
  // opened and the listener started, which use what it sets.
  ReadIni();
  Log("Application", "StartUp", "Ready");
  if (SimulationMode_) SimulatedFixTail_ = std::string(kSimulatedFixTailText);
  // Set before OpenPort, so that a loss or a reopening is reported from the first attempt on.
  ReceiverLink_.OnPortLost = [this](SerialPoller& sender, const std::string& reason) {
    ReportReceiverLost(sender, reason);
  };
  ReceiverLink_.OnPortReopened = [this](SerialPoller& sender) { ReportReceiverReopened(sender); };
  // Without a receiver the beacon still serves (501 lines); a service
  // manager's journal says why.
  if (PortNameRefused_)
    View_.Note("no receiver opened: [gpsd] portname in " + IniPath_ +
               " holds a NUL byte; name the device again");
  else if (!ReceiverNamed_)
    View_.Note("no receiver opened: name its device in " + IniPath_ +
               ", section [gpsd], e.g. portname=/dev/ttyUSB0 or a link in /dev/serial/by-id/");
  else if (!ReceiverLink_.OpenPort())
    View_.Note("receiver not opened: " + ReceiverLink_.LastError() +
               (ReceiverLink_.Reopening() ? "; trying again every 2 s" : ""));
  // The text depends on the raw mode just read, and has to be in place before the first client can
  // be turned away.
  Server_.Refusal = StatusSession::Refusal(ReceiverLink_.Receiver().RawMode());
  Server_.Listen();
  // Nobody could reach a port the system chose without being told which.
  if (!Listener_.Port.empty() && Listener_.Port.find_first_not_of('0') == std::string::npos) {
    // Asked for after Listen, when the system has chosen the number. A port written "000" counts
    // as 0 here.
    const std::string port = std::to_string(Listener_.LocalPort());
    View_.Note("listening on port " + port);
    Log("Application", "StartUp", "Listening on port " + port);
  }
  if (Outputs_) Outputs_->Start();
  UpdateBeaconTimer();
}

void BeaconService::SetLabelsShown(bool value) {
  LabelsShown_ = value;
  UpdateBeaconTimer();
}

// Runs the timer only while someone gets something from it: visible labels, or, outside raw mode,
// a client or the debug log. Call it after a change to any of these.
void BeaconService::UpdateBeaconTimer() {
  const bool heard = LabelsShown_ || (!ReceiverLink_.Receiver().RawMode() &&
                                      (Server_.ClientCount() > 0 || DebugLogging_));
  if (!heard) {
    BeaconTimer_.Stop();
    return;
  }
  // A running timer is left alone, so a further client does not shift the beat of the others.
  if (BeaconTimer_.IsActive()) return;
  // Starts with the rest of the current period: if the interval were 1000 ms and the grid 2300 ms
  // old, the first tick would come after 700 ms. SendPeriodicStatus then sets the full period.
  BeaconTimer_.Start(MsToNextGridPoint(BeaconGridStart_, Clock_.Steady(), kBeaconInterval));
}

// Applies the file to the receiver, the listener, the outputs, the log and the window. Bad values
// lead to notes and defaults, not to a stop.
void BeaconService::ReadIni() {
  const IniFile ini(IniPath_);
  if (!ini.ReadError().empty())
    View_.Note(ini.ReadError() + ": the defaults are used and the file is left as it is.");
  for (const std::string& warning : PosicastIniWarnings(ini)) View_.Note("warning: " + warning);
  const std::string portName = ini.ReadString("gpsd", "portname", "");
  // A device name that cannot be taken must not fall back to comport: that
  // opens the first serial port, which may be a console or a modem.
  PortNameRefused_ = false;
  // Searches the raw values for the first portname entry and ignores repeats. A NUL in it sets the
  // flag that Start tests before anything else about the receiver, so the port is not opened.
  for (const auto& [key, value] : ini.ReadSectionValues("gpsd")) {
    if (!SameIniName(key, "portname")) continue;
    PortNameRefused_ = value.find('\0') != std::string::npos;
    break;
  }
  if (portName.starts_with("/dev/pts/"))
    View_.Note("warning: " + ini.FileName() + ": [gpsd] portname=" + portName +
               ": a pseudo-terminal's name goes to the next terminal opened once it is gone;"
               " name a stable link to it instead");
  // The first serial port of a PC may be a console, a UPS or a modem: an
  // installed beacon opens only a device someone named.
  ReceiverNamed_ =
      !portName.empty() || !ini.ReadString("gpsd", "comport", "").empty() || !ChosenInstalled();
  // comport matters only when portname is empty: comport=2 alone gives /dev/ttyS1. The path is set
  // even when the port will not be opened.
  ReceiverLink_.SetPortName(portName.empty() ? SerialPortPath(ini.ReadInteger("gpsd", "comport", 1))
                                             : portName);
  ReceiverLink_.SetBaudRate(BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800)));
  // Only the exact value "no" turns reopening off; the switches for rawmode and checksum work the
  // other way round and need an exact "yes".
  ReceiverLink_.SetReopen(ini.ReadString("gpsd", "reopen", "yes") != "no");
  // No value read from a line holds a line end: this default tells a key
  // that is absent from one set to nothing.
  const std::string startCommand = ini.ReadString("gpsd", "startcommand", "\n");
  // An absent key gives the default command, "startcommand=" gives an empty one, and any other
  // text gets a carriage return added.
  if (startCommand == "\n")
    ReceiverLink_.SetStartCommand(std::string(SerialPoller::kDefaultStartCommand));
  else
    ReceiverLink_.SetStartCommand(startCommand.empty() ? "" : startCommand + "\r");
  ReceiverLink_.Receiver().SetRawMode(ini.ReadString("gpsd", "rawmode", "no") == "yes");
  ReceiverLink_.Receiver().SetAnyTalker(ini.ReadString("gpsd", "talkers", "") == "any");
  ReceiverLink_.Receiver().SetCheckSum(ini.ReadString("gpsd", "checksum", "no") == "yes");
  Listener_.Port = ini.ReadString("gpsd", "ipport", "2947");
  Listener_.Address = ini.ReadString("gpsd", "ipaddr", "");
  if (Outputs_) {
    OutputSettings& outputs = Outputs_->Settings;
    outputs.Address = Listener_.Address;
    outputs.NmeaPort = ini.ReadString("gpsd", "nmeaport", "");
    outputs.NmeaClients = ClientCount(ini, "nmeaclients", 10);
    outputs.JsonPort = ini.ReadString("gpsd", "jsonport", "");
    outputs.JsonClients = ClientCount(ini, "jsonclients", 64);
    outputs.ChronySocket = ini.ReadString("gpsd", "chronysock", "");
    outputs.WebPort = ini.ReadString("gpsd", "httpport", "");
    outputs.WebClients = ClientCount(ini, "httpclients", 32);
    // Assigned afresh before the configured names are added, so the machine's own names stay
    // allowed whatever httphosts says and a second read does not pile up entries.
    outputs.WebHosts = AllowedHosts::MachineNames(MachineName());
    for (const std::string& name : CommaSeparated(ini.ReadString("gpsd", "httphosts", "")))
      outputs.WebHosts.push_back(name);
    const auto note = [this](const std::string& text) { View_.Note(text); };
    outputs.Mqtt = ReadMqttSettings(ini, note);
    outputs.Udp = ReadUdpSettings(ini, note);
    // Read back from the receiver link, so these lines must follow the calls that set it up above.
    outputs.AnyTalker = ReceiverLink_.Receiver().AnyTalker();
    outputs.RawMode = ReceiverLink_.Receiver().RawMode();
    outputs.DevicePath = ReceiverLink_.PortName();
    // Goes through BaudRateOf and back, so that baudrate=5000 is passed on as 4800, the speed the
    // port really uses.
    outputs.Bps = static_cast<int>(kBaudRateValues[static_cast<std::size_t>(
        BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800)))]);
  }
  // Any negative value, like an absent key, becomes -1; 0 stays 0 and is a count of its own.
  DebugLog_->KeepRotated = std::max(ini.ReadInteger("gpsd", "logkeep", -1), -1);
  View_.MoveTo(ini.ReadInteger("windows", "MainX", 0), ini.ReadInteger("windows", "MainY", 0));
}

void BeaconService::StoreWindowPosition(int left, int top) {
  // Reads the file again rather than relying on what ReadIni saw, so that edits made since then
  // are kept. With a read error it returns before writing, which leaves the file untouched.
  IniFile ini(IniPath_);
  if (!ini.ReadError().empty()) {
    View_.Note(ini.ReadError() + ": the window position is not stored.");
    return;
  }
  ini.WriteInteger("windows", "MainX", left);
  ini.WriteInteger("windows", "MainY", top);
}

// Has to be called while the clients are still connected, or the line reaches nobody.
void BeaconService::SayGoodbye() {
  Server_.BroadcastLine(GoodbyeLine(ReceiverLink_.Receiver().RawMode()));
  View_.RemoveTrayIcon();
}

// In raw mode this only refreshes the labels, as the clients already get the sentences through
// SentenceRelayed.
void BeaconService::SendData() {
  if (!ReceiverLink_.Receiver().RawMode()) {
    // Built where the last line was, so that its capacity is kept; a call
    // from inside this one (an error box's loop) gets a buffer of its own.
    std::string line = std::move(StatusLine_);
    if (SimulationMode_)
      line = BuildSimulatedStatusLine(Clock_.Now(), SimulatedFixTail_);
    else
      BuildStatusLine(line, ReceiverLink_.Receiver().Position(), Clock_.Steady());
    Server_.BroadcastLine(line);
    Log("SendData", "Sending", line);
    // Handed back only after the broadcast and the log are done with it. If one of them throws,
    // just the kept capacity is lost.
    StatusLine_ = std::move(line);
  }
  if (!View_.IsShowing()) return;
  const std::string connections = std::to_string(Server_.ClientCount()) + " active connection(s)";
  // An open receiver decides the labels even in simulation mode; "simulation mode" appears only
  // when none is open.
  const PositionState& position = ReceiverLink_.Receiver().Position();
  if (ReceiverLink_.IsOpen())
    View_.SetLabels(connections,
                    std::to_string(position.NumSats) + " visible Sats (" + position.PTime + ")");
  else if (SimulationMode_)
    View_.SetLabels(connections, "simulation mode");
  else
    View_.SetLabels("no GPS attached", "");
}

void BeaconService::SendPeriodicStatus() {
  // Back on the full period after a start in mid-grid.
  if (BeaconTimer_.Interval() != kBeaconInterval) BeaconTimer_.Start(kBeaconInterval);
  SendData();
}

void BeaconService::BatchDecoded() {
  // Stopped first, so that no periodic line can slip in while this one is being sent.
  BeaconTimer_.Stop();
  // A failed send must not leave the beacon silent.
  const ScopeExit restart([this] {
    // Set before UpdateBeaconTimer, which measures from it: the new grid begins when the send has
    // ended, whether it succeeded or threw.
    BeaconGridStart_ = Clock_.Steady();
    UpdateBeaconTimer();
  });
  SendData();
}

// The raw mode's way to the clients: the sentence goes out unchanged, while SentenceFramed only
// logs what came in.
void BeaconService::SentenceRelayed(const std::string& sentence) {
  Server_.BroadcastLine(sentence);
  Log("SendData", "Sending", sentence);
}

void BeaconService::SentenceFramed(const std::string& sentence) {
  Log("ReceiveData", "Debug", sentence);
}

// With reopen=no the loss is final and goes to the view alone; otherwise it is also logged, to
// pair with the later "Opened" record.
void BeaconService::ReportReceiverLost(SerialPoller& sender, const std::string& reason) {
  if (!sender.Reopen()) {
    View_.Note("receiver gone: " + reason + "; not opened again (reopen=no)");
    return;
  }
  View_.Note("receiver gone: " + reason + "; trying again every 2 s");
  Log("SerialPort", "Lost", reason);
}

void BeaconService::ReportReceiverReopened(SerialPoller& sender) {
  View_.Note("receiver opened: " + sender.PortName());
  Log("SerialPort", "Opened", sender.PortName());
}

// The flag holds for the service's lifetime, so a client that keeps reconnecting causes one note
// and not a stream of them.
void BeaconService::GpsdClientConnected() {
  if (GpsdClientNoted_) return;
  GpsdClientNoted_ = true;
  View_.Note(
      "a gpsd client (it sent ?WATCH) connected to the main port, which speaks "
      "Posicast's line protocol: point such clients at jsonport, set in [gpsd] of " +
      IniPath_);
}

// Passes on the time of reception with the sentence, so that the outputs need not take their own,
// later one.
void BeaconService::SentenceTaken(const std::string& sentence, UtcTime received) {
  if (Outputs_) Outputs_->TakeSentence(sentence, received);
}

void BeaconService::SentenceFailedChecksum(const std::string& sentence) {
  Log("ReceiveData", "BadSum", sentence);
}

}  // namespace posicast
