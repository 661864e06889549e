#include "beacon/mainport/BeaconService.h"

#include <algorithm>
#include <clocale>

#include "beacon/mainport/BeaconProtocol.h"
#include "common/DateTime.h"
#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "common/ScopeExit.h"
#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

BeaconService::BeaconService(SerialPoller& receiverLink, ListeningSocket& listener,
                             Timer& beaconTimer, const Clock& clock, BeaconView& view)
    : ReceiverLink_(receiverLink),
      Listener_(listener),
      BeaconTimer_(beaconTimer),
      Clock_(clock),
      View_(view),
      Server_(listener, StatusSession::kSlotCount, [this] {
        return std::make_unique<StatusSession>(ReceiverLink_.Receiver().RawMode(),
                                               Server_.ClientCount(), this);
      }) {
  Server_.SetEvents(this);
  ReceiverLink_.Receiver().AddEvents(*this);
  ReceiverLink_.SetPortEvents(this);
  BeaconTimer_.OnTimer = [this] { SendPeriodicStatus(); };
  BeaconGridStart_ = Clock_.Steady();
  BeaconTimer_.Start(kBeaconInterval);
}

BeaconService::~BeaconService() {
  ReceiverLink_.SetPortEvents(nullptr);
  BeaconTimer_.Stop();
  BeaconTimer_.OnTimer = nullptr;
  ReceiverLink_.Receiver().RemoveEvents(*this);
  Server_.SetEvents(nullptr);
}

void BeaconService::Log(const std::string& source, const std::string& kind,
                        const std::string& text) {
  if (!DebugLogging_ || !DebugLog_) return;
  try {
    DebugLog_->LogDebug(source, kind, text);
  } catch (const LogWriteError& e) {
    // A full disk must not stop the beacon: the record is lost, not the fix.
    if (!LogTookARecord_) throw;
    ReportError(e.what());
    return;
  }
  LogTookARecord_ = true;
  ReportSuccess();
}

void BeaconService::Start(const BeaconSettings& settings) {
  DebugLog_ = std::make_unique<Logger>(Clock_);
  DebugLog_->SetLogDir(settings.LogDir);
  DebugLog_->KeepRotated = settings.LogKeep;
  // Numbers are written with "." whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  View_.AddTrayIcon();
  DebugLogging_ = settings.DebugLogging;
  SimulationMode_ = settings.SimulationMode;
  IniPath_ = settings.IniPath;
  for (const std::string& note : settings.Notes) View_.Note(note);
  ReceiverLink_.SetPortName(settings.PortName);
  ReceiverLink_.SetBaudRate(settings.BaudRate);
  ReceiverLink_.SetReopen(settings.Reopen);
  ReceiverLink_.SetStartCommand(settings.StartCommand);
  NmeaReceiver& receiver = ReceiverLink_.Receiver();
  receiver.SetRawMode(settings.RawMode);
  receiver.SetAnyTalker(settings.AnyTalker);
  receiver.SetCheckSum(settings.CheckSum);
  View_.MoveTo(settings.WindowLeft, settings.WindowTop);
  Log("Application", "StartUp", "Ready");
  if (SimulationMode_) SimulatedFixTail_ = std::string(kSimulatedFixTailText);
  // Without a receiver the beacon still serves (501 lines); a service
  // manager's journal says why.
  if (settings.PortNameRefused)
    View_.Note("no receiver opened: [gpsd] portname in " + IniPath_ +
               " holds a NUL byte; name the device again");
  else if (!settings.ReceiverNamed)
    View_.Note("no receiver opened: name its device in " + IniPath_ +
               ", section [gpsd], e.g. portname=/dev/ttyUSB0 or a link in /dev/serial/by-id/");
  else if (!ReceiverLink_.OpenPort())
    View_.Note("receiver not opened: " + ReceiverLink_.LastError() +
               (ReceiverLink_.Reopening() ? "; trying again every 2 s" : ""));
  Server_.Refusal = StatusSession::Refusal(receiver.RawMode());
  Server_.Listen(settings.Address, settings.Port);
  // Nobody could reach a port the system chose without being told which.
  if (!settings.Port.empty() && settings.Port.find_first_not_of('0') == std::string::npos) {
    const std::string port = std::to_string(Listener_.LocalPort());
    View_.Note("listening on port " + port);
    Log("Application", "StartUp", "Listening on port " + port);
  }
  UpdateBeaconTimer();
}

void BeaconService::SetLabelsShown(bool value) {
  LabelsShown_ = value;
  UpdateBeaconTimer();
}

void BeaconService::UpdateBeaconTimer() {
  const bool heard = LabelsShown_ || (!ReceiverLink_.Receiver().RawMode() &&
                                      (Server_.ClientCount() > 0 || DebugLogging_));
  if (!heard) {
    BeaconTimer_.Stop();
    return;
  }
  if (BeaconTimer_.IsActive()) return;
  BeaconTimer_.Start(MsToNextGridPoint(BeaconGridStart_, Clock_.Steady(), kBeaconInterval));
}

void BeaconService::StoreWindowPosition(int left, int top) {
  IniFile ini(IniPath_);
  if (!ini.ReadError().empty()) {
    View_.Note(ini.ReadError() + ": the window position is not stored.");
    return;
  }
  ini.WriteInteger("windows", "MainX", left);
  ini.WriteInteger("windows", "MainY", top);
}

void BeaconService::SayGoodbye() {
  Server_.BroadcastLine(GoodbyeLine(ReceiverLink_.Receiver().RawMode()));
  View_.RemoveTrayIcon();
}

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
    StatusLine_ = std::move(line);
  }
  if (!View_.IsShowing()) return;
  const std::string connections = std::to_string(Server_.ClientCount()) + " active connection(s)";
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
  BeaconTimer_.Stop();
  // A failed send must not leave the beacon silent.
  const ScopeExit restart([this] {
    BeaconGridStart_ = Clock_.Steady();
    UpdateBeaconTimer();
  });
  SendData();
}

void BeaconService::SentenceRelayed(const std::string& sentence) {
  Server_.BroadcastLine(sentence);
  Log("SendData", "Sending", sentence);
}

void BeaconService::SentenceFramed(const std::string& sentence) {
  Log("ReceiveData", "Debug", sentence);
}

void BeaconService::ConnectionRecord(const std::string& kind, const std::string& text) {
  Log("Connection", kind, text);
}

void BeaconService::ClientCountChanged() {
  UpdateBeaconTimer();
}

void BeaconService::PortLost(SerialPoller& sender, const std::string& reason) {
  if (!sender.Reopen()) {
    View_.Note("receiver gone: " + reason + "; not opened again (reopen=no)");
    return;
  }
  View_.Note("receiver gone: " + reason + "; trying again every 2 s");
  Log("SerialPort", "Lost", reason);
}

void BeaconService::PortReopened(SerialPoller& sender) {
  View_.Note("receiver opened: " + sender.PortName());
  Log("SerialPort", "Opened", sender.PortName());
}

void BeaconService::GpsdClientConnected() {
  if (GpsdClientNoted_) return;
  GpsdClientNoted_ = true;
  View_.Note(
      "a gpsd client (it sent ?WATCH) connected to the main port, which speaks "
      "Posicast's line protocol: point such clients at jsonport, set in [gpsd] of " +
      IniPath_);
}

void BeaconService::SentenceFailedChecksum(const std::string& sentence) {
  Log("ReceiveData", "BadSum", sentence);
}

}  // namespace posicast
