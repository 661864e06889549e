/*
 * Runs the beacon between a receiver link and its clients. The constructor hooks the receiver and
 * timer events to handlers; FormCreate then reads the settings, opens the receiver and starts
 * listening. New receiver data or a timer tick leads to SendData, which outside raw mode
 * broadcasts one status line, while sentences the receiver hands over are relayed as they are.
 * Debug records all pass through Log. FormCreate must run before FormClose, because it sets the
 * INI path.
 */
#include "BeaconService.h"

#include <algorithm>
#include <clocale>

#include "BeaconProtocol.h"
#include "ConfigLocation.h"
#include "ErrorReport.h"
#include "IniFile.h"
#include "IniWarnings.h"
#include "ScopeExit.h"
#include "Utilities.h"

namespace posicast {

using namespace shared;

namespace {

// A speed of the table, or 4800 for any other.
TBaudRate BaudRateOf(int value) {
  const auto* const found = std::find(BaudRateValues.begin(), BaudRateValues.end(), value);
  if (found == BaudRateValues.end()) return TBaudRate::br4800;
  // The position in the table is taken as the enumerator, so TBaudRate must list its speeds in the
  // same order as BaudRateValues.
  return static_cast<TBaudRate>(found - BaudRateValues.begin());
}

bool IsLineSpeed(std::string_view value) {
  return IsWholeNumber(value) && std::find(BaudRateValues.begin(), BaudRateValues.end(),
                                           StrToIntDef(value, 0)) != BaudRateValues.end();
}

bool IsCount(std::string_view value) {
  return IsWholeNumber(value) && StrToIntDef(value, -1) >= 0;
}

bool IsTalkerChoice(std::string_view value) {
  return value == "any" || value == "gp";
}

// Each row gives the section, the key, its test, the wording for what is expected and the default.
// A null test marks a key whose text is not checked here. The defaults repeat those in ReadIni, so
// the two must change together.
constexpr TIniKeyRule PosicastIniRules[] = {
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
    {"gpsd", "logkeep", IsCount, "a number of files, 0 or more", "all (none deleted)"},
    {"windows", "MainX", IsWholeNumber, "a whole number", "0"},
    {"windows", "MainY", IsWholeNumber, "a whole number", "0"},
};

// Port n (COMn) is the serial port /dev/ttyS(n-1). Only the number's low
// byte counts, and 0 stands for the first port.
std::string SerialPortPath(int comPort) {
  // For example, 3 gives /dev/ttyS2, and 256, whose low byte is 0, is raised to 1 and gives
  // /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(std::max(comPort & 0xFF, 1) - 1);
}

bool SwitchGiven(const std::vector<std::string>& args, const std::string& name) {
  // Only the first two arguments are looked at, in either order: "-s -d" sets both switches, and a
  // third argument has no effect.
  return (!args.empty() && args[0] == name) || (args.size() > 1 && args[1] == name);
}

}  // namespace

std::vector<std::string> PosicastIniWarnings(const TIniFile& ini) {
  return IniWarnings(ini, PosicastIniRules);
}

void IBeaconView::Note(const std::string& text) {
  WriteNote(text);
}

BeaconService::BeaconService(TGPSConnector& gpsDataIn, IListeningSocket& gpsDataOut,
                             ITimer& beaconTimer, const IClock& clock, IBeaconView& view)
    : GpsDataIn(gpsDataIn),
      GpsDataOut(gpsDataOut),
      tmBeaconTimer(beaconTimer),
      Clock_(clock),
      View_(view),
      Server_(gpsDataOut) {
  // Passed as a question rather than a value, because ReadIni sets raw mode only later, in
  // FormCreate.
  Server_.RawMode = [this] { return GpsDataIn.Receiver().RawMode(); };
  Server_.OnConnectionRecord = [this](const std::string& kind, const std::string& text) {
    Log("Connection", kind, text);
  };
  GpsDataIn.Receiver().OnNewGpsData = [this](NmeaReceiver& sender) { GpsDataInNewGpsData(sender); };
  GpsDataIn.Receiver().OnNewGpsSentence = [this](NmeaReceiver& sender,
                                                 const std::string& sentence) {
    GpsDataInNewGpsSentence(sender, sentence);
  };
  tmBeaconTimer.OnTimer = [this] { tmBeaconTimerTimer(); };
  tmBeaconTimer.Start(BeaconInterval);
}

BeaconService::~BeaconService() {
  // The link, the receiver and the timer are only referred to and can outlive this object; a
  // handler left in place would call into a destroyed service.
  GpsDataIn.OnPortLost = nullptr;
  GpsDataIn.OnPortReopened = nullptr;
  tmBeaconTimer.Stop();
  tmBeaconTimer.OnTimer = nullptr;
  GpsDataIn.Receiver().OnNewGpsData = nullptr;
  GpsDataIn.Receiver().OnNewGpsSentence = nullptr;
  GpsDataIn.Receiver().OnDebugOutput = nullptr;
  GpsDataIn.Receiver().OnBadChecksum = nullptr;
}

void BeaconService::Log(const std::string& source, const std::string& kind,
                        const std::string& text) {
  if (!DebugLogging_ || !AppLog_) return;
  try {
    AppLog_->LogDebug(source, kind, text);
  } catch (const EInOutError& e) {
    // A full disk must not stop the beacon: the record is lost, not the fix.
    if (!OnRecordFailed || !LogTookARecord_) throw;
    OnRecordFailed(e.what());
    return;
  }
  LogTookARecord_ = true;
  if (OnRecordWritten) OnRecordWritten();
}

void BeaconService::FormCreate(const std::vector<std::string>& args, const std::string& exeDir) {
  // Must exist before ReadIni, which stores the logkeep setting in it.
  AppLog_ = std::make_unique<TLogger>(Clock_);
  AppLog_->SetLogDir(ChosenLogDir(exeDir));
  // Numbers are written with "." whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  View_.AddTrayIcon();
  DebugLogging_ = SwitchGiven(args, "-d");
  SimulationMode_ = SwitchGiven(args, "-s");
  // A slash is added only where one is missing: "/opt/x" gives "/opt/x/posicast.ini", and an empty
  // exeDir leaves the bare file name.
  IniPath_ =
      ChosenIniFile(exeDir + (exeDir.empty() || exeDir.back() == '/' ? "" : "/") + IniFileName);
  ReadIni();
  // Comes after ReadIni, so that logkeep is in force before the first record is written.
  Log("Application", "StartUp", "Ready");
  if (SimulationMode_) SimulatedFixTail_ = std::string(SimulatedFixTailText);
  GpsDataIn.Receiver().OnDebugOutput = [this](NmeaReceiver& sender, const std::string& sentence) {
    DebugOutput(sender, sentence);
  };
  GpsDataIn.Receiver().OnBadChecksum = [this](NmeaReceiver& sender, const std::string& sentence) {
    GpsDataInBadChecksum(sender, sentence);
  };
  GpsDataIn.OnPortLost = [this](TGPSConnector& sender, const std::string& reason) {
    GpsDataInPortLost(sender, reason);
  };
  GpsDataIn.OnPortReopened = [this](TGPSConnector& sender) { GpsDataInPortReopened(sender); };
  // Without a receiver the beacon still serves (501 lines); a service
  // manager's journal says why.
  if (!GpsDataIn.OpenPort())
    View_.Note("receiver not opened: " + GpsDataIn.LastError() +
               (GpsDataIn.Reopening() ? "; trying again every 2 s" : ""));
  Server_.Listen();
  // Nobody could reach a port the system chose without being told which.
  if (!GpsDataOut.Port.empty() && GpsDataOut.Port.find_first_not_of('0') == std::string::npos) {
    // Reached for "0" or "000", but not for an empty port or one like "2947". The number is asked
    // for after Listen, since the system assigns it only then.
    const std::string port = std::to_string(GpsDataOut.LocalPort());
    View_.Note("listening on port " + port);
    Log("Application", "StartUp", "Listening on port " + port);
  }
}

void BeaconService::ReadIni() {
  const TIniFile ini(IniPath_);
  if (!ini.ReadError().empty())
    View_.Note(ini.ReadError() + ": the defaults are used and the file is left as it is.");
  for (const std::string& warning : PosicastIniWarnings(ini)) View_.Note("warning: " + warning);
  const std::string portName = ini.ReadString("gpsd", "portname", "");
  // A portname wins; comport is read only when portname is missing or empty.
  GpsDataIn.SetPortName(portName.empty() ? SerialPortPath(ini.ReadInteger("gpsd", "comport", 1))
                                         : portName);
  GpsDataIn.SetBaudRate(BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800)));
  // The comparisons make a mistyped value fall back to the default: reopen stays on for anything
  // but "no", while rawmode, any talker and checksum stay off for anything but their one exact
  // word.
  GpsDataIn.SetReopen(ini.ReadString("gpsd", "reopen", "yes") != "no");
  GpsDataIn.Receiver().SetRawMode(ini.ReadString("gpsd", "rawmode", "no") == "yes");
  GpsDataIn.Receiver().SetAnyTalker(ini.ReadString("gpsd", "talkers", "") == "any");
  GpsDataIn.Receiver().SetCheckSum(ini.ReadString("gpsd", "checksum", "no") == "yes");
  GpsDataOut.Port = ini.ReadString("gpsd", "ipport", "2947");
  GpsDataOut.Address = ini.ReadString("gpsd", "ipaddr", "");
  // -1 stands for a missing key and is also the floor: -5 becomes -1, while 0 and 3 stay as they
  // are.
  AppLog_->KeepRotated = std::max(ini.ReadInteger("gpsd", "logkeep", -1), -1);
  View_.MoveTo(ini.ReadInteger("windows", "MainX", 0), ini.ReadInteger("windows", "MainY", 0));
}

void BeaconService::FormClose(int left, int top) {
  TIniFile ini(IniPath_);
  if (!ini.ReadError().empty()) {
    View_.Note(ini.ReadError() + ": the window position is not stored.");
    return;
  }
  ini.WriteInteger("windows", "MainX", left);
  ini.WriteInteger("windows", "MainY", top);
}

void BeaconService::FormDestroy() {
  Server_.BroadcastGoodbye();
  View_.RemoveTrayIcon();
}

void BeaconService::SendData() {
  // Raw mode skips only the status line; the labels below are still refreshed.
  if (!GpsDataIn.Receiver().RawMode()) {
    // Built where the last line was, so that its capacity is kept; a call
    // from inside this one (an error box's loop) gets a buffer of its own.
    std::string line = std::move(StatusLine_);
    if (SimulationMode_)
      line = BuildSimulatedStatusLine(Clock_.Now(), SimulatedFixTail_);
    else
      BuildStatusLine(line, GpsDataIn.Receiver().Position(), Clock_.Now());
    Server_.BroadcastLine(line);
    Log("SendData", "Sending", line);
    StatusLine_ = std::move(line);
  }
  if (!View_.IsShowing()) return;
  const std::string connections =
      std::to_string(Server_.ActiveConnections()) + " active connection(s)";
  const TPositionState& position = GpsDataIn.Receiver().Position();
  // An open receiver comes before simulation mode: with -s and an open port the label shows the
  // receiver's satellites, although the line sent is the simulated one.
  if (GpsDataIn.IsOpen())
    View_.SetLabels(connections,
                    std::to_string(position.NumSats) + " visible Sats (" + position.PTime + ")");
  else if (SimulationMode_)
    View_.SetLabels(connections, "simulation mode");
  else
    View_.SetLabels("no GPS attached", "");
}

void BeaconService::tmBeaconTimerTimer() {
  SendData();
}

void BeaconService::GpsDataInNewGpsData(NmeaReceiver&) {
  // Restarting the timer counts the interval from this send: data arriving 1.5 s after the last
  // tick moves the next one from 2 s to about 3.5 s.
  tmBeaconTimer.Stop();
  // A failed send must not leave the beacon silent.
  const ScopeExit restart([this] { tmBeaconTimer.Start(BeaconInterval); });
  SendData();
}

void BeaconService::GpsDataInNewGpsSentence(NmeaReceiver&, const std::string& NewSentence) {
  // The relay comes before the record, so the clients have the sentence even if Log throws.
  Server_.BroadcastLine(NewSentence);
  Log("SendData", "Sending", NewSentence);
}

void BeaconService::DebugOutput(NmeaReceiver&, const std::string& NewSentence) {
  Log("ReceiveData", "Debug", NewSentence);
}

void BeaconService::GpsDataInPortLost(TGPSConnector&, const std::string& Reason) {
  View_.Note("receiver gone: " + Reason + "; trying again every 2 s");
  Log("SerialPort", "Lost", Reason);
}

void BeaconService::GpsDataInPortReopened(TGPSConnector& Sender) {
  View_.Note("receiver opened: " + Sender.PortName());
  Log("SerialPort", "Opened", Sender.PortName());
}

void BeaconService::GpsDataInBadChecksum(NmeaReceiver&, const std::string& Sentence) {
  // The sentence is only recorded here, not sent to the clients, so without -d this handler leaves
  // no trace of it.
  Log("ReceiveData", "BadSum", Sentence);
}

}  // namespace posicast
