// The beacon's logic without any window: start-up from the command line and
// "posicast.ini", the status broadcaster, the debug records and shutdown.
// The window (or the headless beacon) owns the components and shows the labels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beacon/mainport/BeaconSettings.h"
#include "beacon/mainport/Logger.h"
#include "beacon/mainport/StatusSession.h"
#include "beacon/receiver/Receiver.h"
#include "beacon/receiver/ReceiverEvents.h"
#include "beacon/receiver/SerialPoller.h"
#include "beacon/server/FanOutServer.h"
#include "common/ErrorReport.h"
#include "interfaces/Clock.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/Timer.h"

namespace posicast {

// What the logic asks of the main window. Its notes (the receiver could
// not be opened, a setting was not understood) go to standard error.
class BeaconView : public common::NoteSink {
 public:
  virtual bool IsShowing() const = 0;
  virtual void SetLabels(const std::string& numConnections, const std::string& status) = 0;
  virtual void AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void MoveTo(int left, int top) = 0;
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

class BeaconService final : public ReceiverEvents,
                            public StatusSessionEvents,
                            public SerialPortEvents,
                            public FanOutEvents {
 public:
  static constexpr unsigned kBeaconInterval = 2000;
  static constexpr const char* kIniFileName = "posicast.ini";

  // The beacon timer starts at once (see SetLabelsShown).
  BeaconService(SerialPoller& receiverLink, interfaces::ListeningSocket& listener,
                interfaces::Timer& beaconTimer, const interfaces::Clock& clock, BeaconView& view);
  ~BeaconService() override;
  BeaconService(const BeaconService&) = delete;
  BeaconService& operator=(const BeaconService&) = delete;

  // Opens the receiver and listens; throws when the main port cannot be
  // served or the debug log cannot take its first record.
  void Start(const BeaconSettings& settings);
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
  // after each batch.
  void SentenceFramed(const std::string& sentence) override;
  void SentenceRelayed(const std::string& sentence) override;
  void SentenceFailedChecksum(const std::string& sentence) override;
  void BatchDecoded() override;
  // Said once: such clients belong on jsonport.
  void GpsdClientConnected() override;
  // The receiver device went away, and came back (SerialPoller::Reopen).
  void PortLost(SerialPoller& sender, const std::string& reason) override;
  void PortReopened(SerialPoller& sender) override;
  // The main port's clients: a debug record of each, and the beacon timer
  // runs while one may hear it.
  void ConnectionRecord(const std::string& kind, const std::string& text) override;
  void ClientCountChanged() override;

  Logger* DebugLog() const { return DebugLog_.get(); }
  bool DebugLogging() const { return DebugLogging_; }
  bool SimulationMode() const { return SimulationMode_; }
  const std::string& SimulatedFixTail() const { return SimulatedFixTail_; }
  StatusServer& Server() { return Server_; }
  int ActiveConnections() const { return Server_.ClientCount(); }

 private:
  // Runs the beacon timer when its line or labels go somewhere, on the
  // 2-second grid of the last status line; stops it otherwise.
  void UpdateBeaconTimer();
  // The one way to a debug record; only with -d. A record that could not
  // be written is reported (common::ReportError) and the work it records
  // goes on (the sentence is still decoded or relayed); a record written
  // tells the report that the log works again. The start-up record is the
  // exception: a log that fails at start-up fails the start-up.
  void Log(const std::string& source, const std::string& kind, const std::string& text);

  SerialPoller& ReceiverLink_;
  interfaces::ListeningSocket& Listener_;
  interfaces::Timer& BeaconTimer_;
  const interfaces::Clock& Clock_;
  BeaconView& View_;
  StatusServer Server_;

  std::unique_ptr<Logger> DebugLog_;
  bool DebugLogging_ = false;
  bool LogTookARecord_ = false;
  bool SimulationMode_ = false;
  bool GpsdClientNoted_ = false;
  std::string SimulatedFixTail_;
  std::string IniPath_;
  std::string StatusLine_;
  bool LabelsShown_ = true;
  // When the 2-second grid of the periodic status line started.
  interfaces::SteadyTime BeaconGridStart_{};
};

}  // namespace posicast
