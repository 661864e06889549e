// The beacon's logic without any window: start-up from the command line and
// "posicast.ini", the status broadcaster, the debug records and shutdown.
// The window (or the headless beacon) owns the components and shows the labels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beacon/mainport/Logger.h"
#include "beacon/mainport/StatusSession.h"
#include "beacon/outputs/BeaconOutputs.h"
#include "beacon/receiver/Receiver.h"
#include "beacon/receiver/ReceiverEvents.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/IniFile.h"
#include "interfaces/Clock.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/Timer.h"

namespace posicast {

// What the logic asks of the main window.
class BeaconView {
 public:
  virtual ~BeaconView() = default;
  virtual bool IsShowing() const = 0;
  virtual void SetLabels(const std::string& numConnections, const std::string& status) = 0;
  virtual void AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void MoveTo(int left, int top) = 0;
  // Something the person running the beacon should know (the receiver
  // could not be opened, a setting was not understood): on standard error.
  virtual void Note(const std::string& text);
};

// For a beacon without a window.
class NoBeaconView final : public BeaconView {
 public:
  bool IsShowing() const override { return false; }
  void SetLabels(const std::string&, const std::string&) override {}
  void AddTrayIcon() override {}
  void RemoveTrayIcon() override {}
  void MoveTo(int, int) override {}
};

// What "posicast.ini" says that the beacon cannot take (IniWarnings.h).
std::vector<std::string> PosicastIniWarnings(const common::IniFile& ini);

class BeaconService final : public ReceiverEvents, public StatusSessionEvents {
 public:
  static constexpr unsigned kBeaconInterval = 2000;
  static constexpr const char* kIniFileName = "posicast.ini";

  // The beacon timer starts at once (see SetLabelsShown).
  BeaconService(SerialPoller& receiverLink, interfaces::ListeningSocket& listener,
                interfaces::Timer& beaconTimer, const interfaces::Clock& clock, BeaconView& view);
  ~BeaconService();
  BeaconService(const BeaconService&) = delete;
  BeaconService& operator=(const BeaconService&) = delete;

  // The outputs beside the main port, configured from the INI and started
  // with the main port; before Start.
  void AttachOutputs(BeaconOutputs& outputs);

  // args: the command-line arguments after the program name; exeDir: the
  // executable's directory, which holds the INI file and the debug log.
  void Start(const std::vector<std::string>& args, const std::string& exeDir);
  // Stores the window position; throws IniFileError when it cannot. A file
  // that cannot be read is left alone, with a word on standard error.
  void StoreWindowPosition(int left, int top);
  void SayGoodbye();
  // Whether the host shows labels that the beacon timer refreshes (a
  // window, even hidden). Without them the timer runs only while its line
  // goes somewhere: to a client, or to the debug log.
  void SetLabelsShown(bool value);

  void SendData();
  void SendPeriodicStatus();
  // The receive path's events: a debug record of each sentence and of each
  // one dropped for its checksum, the relay of raw mode, the status line
  // after each batch; every sentence taken goes on to the outputs.
  void SentenceFramed(const std::string& sentence) override;
  void SentenceRelayed(const std::string& sentence) override;
  void SentenceFailedChecksum(const std::string& sentence) override;
  void SentenceTaken(const std::string& sentence, interfaces::UtcTime received) override;
  void BatchDecoded() override;
  // Said once: such clients belong on jsonport.
  void GpsdClientConnected() override;
  // The receiver device went away, and came back (SerialPoller::Reopen).
  void ReportReceiverLost(SerialPoller& sender, const std::string& reason);
  void ReportReceiverReopened(SerialPoller& sender);

  // After each debug record that was written: a log that failed works again.
  std::function<void()> OnRecordWritten;
  // A debug record that could not be written, with the error's text: the
  // work it records goes on (the sentence is still decoded or relayed).
  // Unset, the error escapes the handler. The start-up record is the
  // exception: a log that fails at start-up fails the start-up.
  std::function<void(const std::string& text)> OnRecordFailed;

  Logger* DebugLog() const { return DebugLog_.get(); }
  bool DebugLogging() const { return DebugLogging_; }
  bool SimulationMode() const { return SimulationMode_; }
  const std::string& SimulatedFixTail() const { return SimulatedFixTail_; }
  StatusServer& Server() { return Server_; }
  int ActiveConnections() const { return Server_.ClientCount(); }

 private:
  void ReadIni();
  // Runs the beacon timer when its line or labels go somewhere, on the
  // 2-second grid of the last status line; stops it otherwise.
  void UpdateBeaconTimer();
  // The one way to a debug record; only with -d. A failure goes to
  // OnRecordFailed once the log has taken a record; before that (the
  // start-up record) it escapes.
  void Log(const std::string& source, const std::string& kind, const std::string& text);

  SerialPoller& ReceiverLink_;
  interfaces::ListeningSocket& Listener_;
  interfaces::Timer& BeaconTimer_;
  const interfaces::Clock& Clock_;
  BeaconView& View_;
  StatusServer Server_;
  BeaconOutputs* Outputs_ = nullptr;

  std::unique_ptr<Logger> DebugLog_;
  bool DebugLogging_ = false;
  bool LogTookARecord_ = false;
  bool SimulationMode_ = false;
  // "portname" or "comport" is set, or the beacon runs where it was built.
  bool ReceiverNamed_ = true;
  // "portname" is there but holds what no device name can (a NUL byte).
  bool PortNameRefused_ = false;
  bool GpsdClientNoted_ = false;
  std::string SimulatedFixTail_;
  std::string IniPath_;
  std::string StatusLine_;
  bool LabelsShown_ = true;
  // When the 2-second grid of the periodic status line started.
  interfaces::SteadyTime BeaconGridStart_{};
};

}  // namespace posicast
