// The beacon's logic without any window: start-up from the command line and
// "posicast.ini", the status broadcaster, the debug records and shutdown.
// The window (or the headless beacon) owns the components and shows the labels.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "ConnectionServer.h"
#include "IniFile.h"
#include "ListeningSocket.h"
#include "Logger.h"
#include "Receiver.h"
#include "SerialPoller.h"
#include "Timer.h"

namespace posicast {

// What the logic asks of the main window.
class IBeaconView {
 public:
  virtual ~IBeaconView() = default;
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
class NoBeaconView final : public IBeaconView {
 public:
  bool IsShowing() const override { return false; }
  void SetLabels(const std::string&, const std::string&) override {}
  void AddTrayIcon() override {}
  void RemoveTrayIcon() override {}
  void MoveTo(int, int) override {}
};

// What "posicast.ini" says that the beacon cannot take (IniWarnings.h).
std::vector<std::string> PosicastIniWarnings(const shared::TIniFile& ini);

class BeaconService {
 public:
  static constexpr unsigned BeaconInterval = 2000;
  static constexpr const char* IniFileName = "posicast.ini";

  // The beacon timer starts at once.
  BeaconService(TGPSConnector& gpsDataIn, shared::IListeningSocket& gpsDataOut,
                shared::ITimer& tmBeaconTimer, const shared::IClock& clock, IBeaconView& view);
  ~BeaconService();
  BeaconService(const BeaconService&) = delete;
  BeaconService& operator=(const BeaconService&) = delete;

  // args: the command-line arguments after the program name; exeDir: the
  // executable's directory, which holds the INI file and the debug log.
  void FormCreate(const std::vector<std::string>& args, const std::string& exeDir);
  // Stores the window position; throws EIniFileError when it cannot. A file
  // that cannot be read is left alone, with a word on standard error.
  void FormClose(int left, int top);
  void FormDestroy();

  void SendData();
  void tmBeaconTimerTimer();
  void GpsDataInNewGpsData(NmeaReceiver& Sender);
  void GpsDataInNewGpsSentence(NmeaReceiver& Sender, const std::string& NewSentence);
  void DebugOutput(NmeaReceiver& Sender, const std::string& NewSentence);
  void GpsDataInBadChecksum(NmeaReceiver& Sender, const std::string& Sentence);
  // The receiver device went away, and came back (TGPSConnector::Reopen).
  void GpsDataInPortLost(TGPSConnector& Sender, const std::string& Reason);
  void GpsDataInPortReopened(TGPSConnector& Sender);

  // After each debug record that was written: a log that failed works again.
  std::function<void()> OnRecordWritten;
  // A debug record that could not be written, with the error's text: the
  // work it records goes on (the sentence is still decoded or relayed).
  // Unset, the error escapes the handler. The start-up record is the
  // exception: a log that fails at start-up fails the start-up.
  std::function<void(const std::string& Text)> OnRecordFailed;

  TLogger* AppLog() const { return AppLog_.get(); }
  bool DebugLogging() const { return DebugLogging_; }
  bool SimulationMode() const { return SimulationMode_; }
  const std::string& SimulatedFixTail() const { return SimulatedFixTail_; }
  TConnectionServer& Server() { return Server_; }
  int ActiveConnections() const { return Server_.ActiveConnections(); }

 private:
  void ReadIni();
  // The one way to a debug record; only with -d. A failure goes to
  // OnRecordFailed once the log has taken a record; before that (the
  // start-up record) it escapes.
  void Log(const std::string& source, const std::string& kind, const std::string& text);

  TGPSConnector& GpsDataIn;
  shared::IListeningSocket& GpsDataOut;
  shared::ITimer& tmBeaconTimer;
  const shared::IClock& Clock_;
  IBeaconView& View_;
  TConnectionServer Server_;

  std::unique_ptr<TLogger> AppLog_;
  bool DebugLogging_ = false;
  bool LogTookARecord_ = false;
  bool SimulationMode_ = false;
  std::string SimulatedFixTail_;
  std::string IniPath_;
  std::string StatusLine_;
};

}  // namespace posicast
