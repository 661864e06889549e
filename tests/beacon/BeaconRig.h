// The beacon's logic on real parts: a pseudo-terminal as the receiver, real
// loopback sockets, files in a temporary directory. Only time is faked: the
// clock and the two timers move when the test says so.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

#include "BeaconService.h"
#include "CountingDevice.h"
#include "ErrorReport.h"
#include "QtSockets.h"
#include "SerialDevice.h"
#include "SerialPoller.h"
#include "TestSupport.h"

// A window that records what the logic shows on it.
class TRecordingView final : public posicast::IBeaconView {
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

// GGA of a valid fix with 8 satellites, as a receiver sends it.
inline const std::string kGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class TBeaconRig {
 public:
  TBeaconRig() {
    auto pollTimer = std::make_unique<TFakeTimer>();
    PollTimer = pollTimer.get();
    auto device = std::make_unique<TCountingDevice>();
    Device = device.get();
    GpsDataIn =
        std::make_unique<posicast::TGPSConnector>(std::move(device), std::move(pollTimer), Clock);
    GpsDataIn->SetPollingDelay(100);
    Service =
        std::make_unique<posicast::BeaconService>(*GpsDataIn, GpsDataOut, BeaconTimer, Clock, View);
    Service->OnRecordWritten = [] { shared::ReportSuccess(); };
    Service->OnRecordFailed = [](const std::string& text) { shared::ReportError(text); };
    shared::SetErrorSink([this](const std::string& text) { Errors.push_back(text); });
  }
  ~TBeaconRig() {
    Service.reset();
    shared::SetErrorSink({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Writes posicast.ini (the receiver on the pty, an ephemeral port unless
  // the extra lines say otherwise) and runs the start-up as the window would.
  void Start(const std::vector<std::string>& args = {}, const std::string& gpsdLines = "") {
    std::string ini = "[gpsd]\n" + gpsdLines;
    if (gpsdLines.find("portname") == std::string::npos)
      ini += "portname=" + Pty.SlavePath() + "\n";
    if (gpsdLines.find("ipport") == std::string::npos) ini += "ipport=0\n";
    WriteFileText(Dir / "posicast.ini", ini);
    shared::RunGuarded([&] { Service->FormCreate(args, Dir.Path().string()); });
  }

  std::uint16_t Port() const { return GpsDataOut.LocalPort(); }

  // One batch from the receiver, read by ticks of the polling timer.
  void Feed(const std::string& bytes) {
    const std::size_t expected = Device->BytesRead + bytes.size();
    Pty.Write(bytes);
    // The terminal layer passes the bytes on a moment later.
    EXPECT_TRUE(WaitUntil([&] {
      shared::RunGuarded([&] { GpsDataIn->PollTick(); });
      return Device->BytesRead >= expected;
    }));
  }

  // Connects a client and waits for its greeting.
  std::unique_ptr<TTestClient> Connect() {
    auto client = std::make_unique<TTestClient>();
    EXPECT_TRUE(client->Connect(Port()));
    EXPECT_TRUE(client->WaitForLines(2));
    return client;
  }

  std::string Log() const { return ReadFileText(Dir / "debug.log"); }

  TTempDir Dir;
  TFakeClock Clock;
  TPty Pty;
  TCountingDevice* Device = nullptr;  // owned by GpsDataIn
  TFakeTimer* PollTimer = nullptr;
  std::unique_ptr<posicast::TGPSConnector> GpsDataIn;
  shared::QtListeningSocket GpsDataOut;
  TFakeTimer BeaconTimer;
  TRecordingView View;
  std::unique_ptr<posicast::BeaconService> Service;
  std::vector<std::string> Errors;
};
