/*
 * Joins a GPS connector, a listening server, a timer and a view into a beacon that sends position
 * lines to its clients. The constructor hooks up the callbacks and starts the timer; FormCreate
 * must follow, as it reads the settings, opens the port and starts listening. New GPS data and
 * timer ticks both end in SendData, while sentences from the connector are broadcast as they are.
 * FormClose stores the window position and FormDestroy says goodbye.
 */
#include "PosicastCore.h"

#include <clocale>

#include "BeaconProtocol.h"
#include "ConfigLocation.h"
#include "IniFile.h"

namespace {

// Unlisted rates fall back to 4800: 19200 gives br9600, but 38400 gives br4800.
TBaudRate BaudRateOf(int value) {
  switch (value) {
    case 1200:
      return TBaudRate::br1200;
    case 2400:
      return TBaudRate::br2400;
    case 9600:
    case 19200:  // the receiver link goes no faster
      return TBaudRate::br9600;
    default:
      return TBaudRate::br4800;
  }
}

// Looks at the first two arguments only, so "-d -s" and "-s -d" both work, but a switch in third
// place is not seen.
bool SwitchGiven(const std::vector<std::string>& args, const std::string& name) {
  return (!args.empty() && args[0] == name) || (args.size() > 1 && args[1] == name);
}

}  // namespace

TPosicastCore::TPosicastCore(TGPSConnector& gpsDataIn, IListeningSocket& gpsDataOut,
                             ITimer& beaconTimer, const IClock& clock, IPosicastView& view)
    : GpsDataIn(gpsDataIn),
      GpsDataOut(gpsDataOut),
      tmBeaconTimer(beaconTimer),
      Clock_(clock),
      View_(view),
      Server_(gpsDataOut) {
  // Asked at each call, so the mode that ReadIni sets later takes effect without telling the
  // server.
  Server_.RawMode = [this] { return GpsDataIn.RawMode(); };
  Server_.OnConnectionRecord = [this](const std::string& kind, const std::string& text) {
    Log("Connection", kind, text);
  };
  GpsDataIn.OnNewGpsData = [this](TGPSConnector& sender) { GpsDataInNewGpsData(sender); };
  GpsDataIn.OnNewGpsSentence = [this](TGPSConnector& sender, const std::string& sentence) {
    GpsDataInNewGpsSentence(sender, sentence);
  };
  tmBeaconTimer.OnTimer = [this] { tmBeaconTimerTimer(); };
  tmBeaconTimer.Start(BeaconInterval);
}

TPosicastCore::~TPosicastCore() {
  // The timer and the connector belong to the caller and outlive this object, so the handlers that
  // capture this are taken off them.
  tmBeaconTimer.Stop();
  tmBeaconTimer.OnTimer = nullptr;
  GpsDataIn.OnNewGpsData = nullptr;
  GpsDataIn.OnNewGpsSentence = nullptr;
  GpsDataIn.OnDebugOutput = nullptr;
  GpsDataIn.OnBadChecksum = nullptr;
}

void TPosicastCore::Log(const std::string& source, const std::string& kind,
                        const std::string& text) {
  // Without -d, or before FormCreate has made the log, records are dropped.
  if (DebugLogging_ && AppLog_) AppLog_->LogDebug(source, kind, text);
}

void TPosicastCore::FormCreate(const std::vector<std::string>& args, const std::string& exeDir) {
  AppLog_ = std::make_unique<TLogger>(Clock_);
  AppLog_->Level = 3;
  AppLog_->SetLogDir(ChosenLogDir(exeDir));
  // Numbers are written with "." whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  View_.AddTrayIcon();
  DebugLogging_ = SwitchGiven(args, "-d");
  SimulationMode_ = SwitchGiven(args, "-s");
  // Adds a slash only where one is needed: "/opt/app" and "/opt/app/" lead to the same path, and
  // an empty exeDir leaves the bare file name.
  IniPath_ =
      ChosenIniFile(exeDir + (exeDir.empty() || exeDir.back() == '/' ? "" : "/") + IniFileName);
  // Must come before OpenPort and Listen, which work with the serial settings and the listening
  // port set here.
  ReadIni();
  Log("Application", "StartUp", "Ready");
  if (SimulationMode_) SimulatedFixTail_ = std::string(SimulatedFixTailText);
  GpsDataIn.OnDebugOutput = [this](TGPSConnector& sender, const std::string& sentence) {
    DebugOutput(sender, sentence);
  };
  GpsDataIn.OnBadChecksum = [this](TGPSConnector& sender, const std::string& sentence) {
    GpsDataInBadChecksum(sender, sentence);
  };
  GpsDataIn.SetDebugMode(DebugLogging_);
  GpsDataIn.OpenPort();
  Server_.Listen();
}

void TPosicastCore::ReadIni() {
  const TIniFile ini(IniPath_);
  // Keeps the low byte: 257 becomes 1 and -1 becomes 255.
  GpsDataIn.SetPort(ini.ReadInteger("gpsd", "comport", 1) & 0xFF);
  const std::string portName = ini.ReadString("gpsd", "portname", "");
  if (!portName.empty()) GpsDataIn.SetPortName(portName);
  GpsDataIn.SetBaudRate(BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800)));
  // The switches compare exact text, so "Yes" or "1" leaves raw mode off.
  GpsDataIn.SetRawMode(ini.ReadString("gpsd", "rawmode", "no") == "yes");
  GpsDataIn.SetAnyTalker(ini.ReadString("gpsd", "talkers", "") == "any");
  GpsDataIn.SetCheckSum(ini.ReadString("gpsd", "checksum", "no") == "yes");
  GpsDataOut.Port = ini.ReadString("gpsd", "ipport", "2947");
  View_.MoveTo(ini.ReadInteger("windows", "MainX", 0), ini.ReadInteger("windows", "MainY", 0));
}

void TPosicastCore::FormClose(int left, int top) {
  // Uses the path chosen in FormCreate, which must have run before.
  TIniFile ini(IniPath_);
  ini.WriteInteger("windows", "MainX", left);
  ini.WriteInteger("windows", "MainY", top);
}

void TPosicastCore::FormDestroy() {
  Server_.BroadcastGoodbye();
  View_.RemoveTrayIcon();
}

void TPosicastCore::SendData() {
  // Raw mode sends no status line from here, but the labels below are still refreshed.
  if (!GpsDataIn.RawMode()) {
    const std::string line = SimulationMode_
                                 ? BuildSimulatedStatusLine(Clock_.Now(), SimulatedFixTail_)
                                 : BuildStatusLine(GpsDataIn.Position(), Clock_.Now());
    Server_.BroadcastLine(line);
    Log("SendData", "Sending", line);
  }
  if (!View_.IsShowing()) return;
  const std::string connections =
      std::to_string(Server_.ActiveConnections()) + " active connection(s)";
  // An open port decides the label even in simulation mode, although the line sent above is then
  // the simulated one.
  if (GpsDataIn.IsOpen())
    View_.SetLabels(connections, std::to_string(GpsDataIn.NumSats()) + " visible Sats (" +
                                     GpsDataIn.PTime() + ")");
  else if (SimulationMode_)
    View_.SetLabels(connections, "simulation mode");
  else
    View_.SetLabels("no GPS attached", "");
}

void TPosicastCore::tmBeaconTimerTimer() {
  SendData();
}

void TPosicastCore::GpsDataInNewGpsData(TGPSConnector&) {
  // The interval is counted afresh from this send, so while data keeps arriving sooner than
  // BeaconInterval the timer does not fire; it fills in when the receiver falls silent.
  tmBeaconTimer.Stop();
  // A failed send must not leave the beacon silent.
  struct TRestart {
    ITimer& Timer;
    ~TRestart() { Timer.Start(BeaconInterval); }
  } restart{tmBeaconTimer};
  SendData();
}

void TPosicastCore::GpsDataInNewGpsSentence(TGPSConnector&, const std::string& NewSentence) {
  Server_.BroadcastLine(NewSentence);
  Log("SendData", "Sending", NewSentence);
}

void TPosicastCore::DebugOutput(TGPSConnector&, const std::string& NewSentence) {
  Log("ReceiveData", "Debug", NewSentence);
}

void TPosicastCore::GpsDataInBadChecksum(TGPSConnector&, const std::string& Sentence) {
  Log("ReceiveData", "BadSum", Sentence);
}
