#include "BeaconService.h"

#include <clocale>

#include "BeaconProtocol.h"
#include "IniFile.h"

namespace posicast {

using namespace shared;

namespace {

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

bool SwitchGiven(const std::vector<std::string>& args, const std::string& name) {
  return (!args.empty() && args[0] == name) || (args.size() > 1 && args[1] == name);
}

}  // namespace

BeaconService::BeaconService(TGPSConnector& gpsDataIn, IListeningSocket& gpsDataOut,
                             ITimer& beaconTimer, const IClock& clock, IBeaconView& view)
    : GpsDataIn(gpsDataIn),
      GpsDataOut(gpsDataOut),
      tmBeaconTimer(beaconTimer),
      Clock_(clock),
      View_(view),
      Server_(gpsDataOut) {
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
  tmBeaconTimer.Stop();
  tmBeaconTimer.OnTimer = nullptr;
  GpsDataIn.Receiver().OnNewGpsData = nullptr;
  GpsDataIn.Receiver().OnNewGpsSentence = nullptr;
  GpsDataIn.Receiver().OnDebugOutput = nullptr;
  GpsDataIn.Receiver().OnBadChecksum = nullptr;
}

void BeaconService::Log(const std::string& source, const std::string& kind,
                        const std::string& text) {
  if (DebugLogging_ && AppLog_) AppLog_->LogDebug(source, kind, text);
}

void BeaconService::FormCreate(const std::vector<std::string>& args, const std::string& exeDir) {
  AppLog_ = std::make_unique<TLogger>(Clock_);
  AppLog_->Level = 3;
  AppLog_->SetLogDir(exeDir);
  // Numbers are written with "." whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  View_.AddTrayIcon();
  DebugLogging_ = SwitchGiven(args, "-d");
  SimulationMode_ = SwitchGiven(args, "-s");
  IniPath_ = exeDir + (exeDir.empty() || exeDir.back() == '/' ? "" : "/") + IniFileName;
  ReadIni();
  Log("Application", "StartUp", "Ready");
  if (SimulationMode_) SimulatedFixTail_ = std::string(SimulatedFixTailText);
  GpsDataIn.Receiver().OnDebugOutput = [this](NmeaReceiver& sender, const std::string& sentence) {
    DebugOutput(sender, sentence);
  };
  GpsDataIn.Receiver().OnBadChecksum = [this](NmeaReceiver& sender, const std::string& sentence) {
    GpsDataInBadChecksum(sender, sentence);
  };
  GpsDataIn.SetDebugMode(DebugLogging_);
  GpsDataIn.OpenPort();
  Server_.Listen();
}

void BeaconService::ReadIni() {
  const TIniFile ini(IniPath_);
  GpsDataIn.SetPort(ini.ReadInteger("gpsd", "comport", 1) & 0xFF);
  const std::string portName = ini.ReadString("gpsd", "portname", "");
  if (!portName.empty()) GpsDataIn.SetPortName(portName);
  GpsDataIn.SetBaudRate(BaudRateOf(ini.ReadInteger("gpsd", "baudrate", 4800)));
  GpsDataIn.Receiver().SetRawMode(ini.ReadString("gpsd", "rawmode", "no") == "yes");
  GpsDataIn.Receiver().SetAnyTalker(ini.ReadString("gpsd", "talkers", "") == "any");
  GpsDataIn.Receiver().SetCheckSum(ini.ReadString("gpsd", "checksum", "no") == "yes");
  GpsDataOut.Port = ini.ReadString("gpsd", "ipport", "2947");
  View_.MoveTo(ini.ReadInteger("windows", "MainX", 0), ini.ReadInteger("windows", "MainY", 0));
}

void BeaconService::FormClose(int left, int top) {
  TIniFile ini(IniPath_);
  ini.WriteInteger("windows", "MainX", left);
  ini.WriteInteger("windows", "MainY", top);
}

void BeaconService::FormDestroy() {
  Server_.BroadcastGoodbye();
  View_.RemoveTrayIcon();
}

void BeaconService::SendData() {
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
  tmBeaconTimer.Stop();
  // A failed send must not leave the beacon silent.
  struct TRestart {
    ITimer& Timer;
    ~TRestart() { Timer.Start(BeaconInterval); }
  } restart{tmBeaconTimer};
  SendData();
}

void BeaconService::GpsDataInNewGpsSentence(NmeaReceiver&, const std::string& NewSentence) {
  Server_.BroadcastLine(NewSentence);
  Log("SendData", "Sending", NewSentence);
}

void BeaconService::DebugOutput(NmeaReceiver&, const std::string& NewSentence) {
  Log("ReceiveData", "Debug", NewSentence);
}

void BeaconService::GpsDataInBadChecksum(NmeaReceiver&, const std::string& Sentence) {
  Log("ReceiveData", "BadSum", Sentence);
}

}  // namespace posicast
