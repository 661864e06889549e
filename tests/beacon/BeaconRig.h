// The beacon's logic on real parts: a pseudo-terminal as the receiver, real
// loopback sockets, files in a temporary directory. Only time is faked: the
// clock and the two timers move when the test says so.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

#include "beacon/mainport/BeaconService.h"
#include "beacon/mainport/BeaconSettings.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/ConfigLocation.h"
#include "common/ErrorReport.h"
#include "interfaces/SerialDevice.h"
#include "platform/QtSockets.h"
#include "support/CountingDevice.h"
#include "support/TestSupport.h"

// A window that records what the logic shows on it.
class RecordingView final : public posicast::BeaconView {
 public:
  bool IsShowing() const override { return Showing; }
  void SetLabels(const std::string& numConnections, const std::string& status) override {
    NumConnections = numConnections;
    Status = status;
  }
  void AddTrayIcon() override { TrayIcon = true; }
  void RemoveTrayIcon() override { TrayIcon = false; }
  void MoveTo(int left, int top) override {
    Left = left;
    Top = top;
  }
  void Note(const std::string& text) override { Notes.push_back(text); }

  bool Showing = true;
  bool TrayIcon = false;
  std::string NumConnections = "...";
  std::string Status = "...";
  int Left = -1;
  int Top = -1;
  std::vector<std::string> Notes;
};

// The INI file and the debug log in dir, as a beacon run from where it was
// built keeps them beside its executable.
inline common::ProgramLocations BeaconFilesIn(const TempDir& dir, bool installed = false) {
  return {.IniFile = (dir / "posicast.ini").string(),
          .LogDir = dir.Path().string(),
          .Installed = installed,
          .UserDirs = {}};
}

// GGA of a valid fix with 8 satellites, as a receiver sends it.
inline const std::string kGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class BeaconRig {
 public:
  BeaconRig() {
    auto pollTimer = std::make_unique<FakeTimer>();
    PollTimer = pollTimer.get();
    auto device = std::make_unique<CountingDevice>();
    Device = device.get();
    ReceiverLink =
        std::make_unique<posicast::SerialPoller>(std::move(device), std::move(pollTimer), Clock);
    ReceiverLink->SetPollingDelay(100);
    Service = std::make_unique<posicast::BeaconService>(*ReceiverLink, Listener, BeaconTimer, Clock,
                                                        View);
    common::SetErrorSink([this](const std::string& text) { Errors.push_back(text); });
  }
  ~BeaconRig() {
    Service.reset();
    common::SetErrorSink({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Writes posicast.ini (the receiver on the pty, an ephemeral port unless
  // the extra lines say otherwise) and runs the start-up as the window would.
  void Start(const std::vector<std::string>& args = {}, const std::string& gpsdLines = "") {
    std::string ini = "[gpsd]\n" + gpsdLines;
    if (gpsdLines.find("portname") == std::string::npos) ini += "portname=" + ReceiverPath() + "\n";
    if (gpsdLines.find("ipport") == std::string::npos) ini += "ipport=0\n";
    WriteFileText(Dir / "posicast.ini", ini);
    Settings = posicast::ReadBeaconSettings(args, BeaconFilesIn(Dir));
    common::RunGuarded([&] { Service->Start(Settings); });
  }

  std::uint16_t Port() const { return Listener.LocalPort(); }

  // One batch from the receiver, read by ticks of the polling timer.
  void Feed(const std::string& bytes) {
    const std::size_t expected = Device->BytesRead + bytes.size();
    Pty.Write(bytes);
    // The terminal layer passes the bytes on a moment later.
    EXPECT_TRUE(WaitUntil([&] {
      common::RunGuarded([&] { ReceiverLink->PollTick(); });
      return Device->BytesRead >= expected;
    }));
  }

  // Connects a client and waits for its greeting.
  std::unique_ptr<TestClient> Connect() {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->Connect(Port()));
    EXPECT_TRUE(client->WaitForLines(2));
    return client;
  }

  std::string Log() const { return ReadFileText(Dir / "debug.log"); }

  // The receiver by a stable link, as users are told to name it: a
  // pseudo-terminal's own name is warned about.
  std::string ReceiverPath() {
    const std::filesystem::path link = Dir / "receiver";
    if (!std::filesystem::is_symlink(link)) std::filesystem::create_symlink(Pty.SlavePath(), link);
    return link.string();
  }

  TempDir Dir;
  // What the last Start read.
  posicast::BeaconSettings Settings;
  FakeClock Clock;
  PseudoTerminal Pty;
  CountingDevice* Device = nullptr;  // owned by ReceiverLink
  FakeTimer* PollTimer = nullptr;
  std::unique_ptr<posicast::SerialPoller> ReceiverLink;
  platform::QtListeningSocket Listener;
  FakeTimer BeaconTimer;
  RecordingView View;
  std::unique_ptr<posicast::BeaconService> Service;
  std::vector<std::string> Errors;
};
