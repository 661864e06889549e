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
#include "ErrorReport.h"
#include "QtSockets.h"
#include "SerialDevice.h"
#include "SerialPoller.h"
#include "TermiosSerialDevice.h"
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

// The real device, counting what the receiver link has read from it, so a
// test knows when a batch has gone through.
class TCountingDevice final : public shared::ISerialDevice {
 public:
  explicit TCountingDevice(std::size_t& bytesRead) : BytesRead_(bytesRead) {}
  bool Open(const std::string& portName) override { return Inner_.Open(portName); }
  std::string LastError() const override { return Inner_.LastError(); }
  bool Gone() override { return Inner_.Gone(); }
  void Close() override { Inner_.Close(); }
  bool ApplyLineSettings(const shared::TLineSettings& settings) override {
    return Inner_.ApplyLineSettings(settings);
  }
  bool Purge(bool input, bool output) override { return Inner_.Purge(input, output); }
  long BytesWaiting() override { return Inner_.BytesWaiting(); }
  long Read(char* buffer, std::size_t size) override {
    const long got = Inner_.Read(buffer, size);
    if (got > 0) BytesRead_ += static_cast<std::size_t>(got);
    return got;
  }
  long Write(const char* data, std::size_t size) override { return Inner_.Write(data, size); }

 private:
  shared::TermiosSerialDevice Inner_;
  std::size_t& BytesRead_;
};

// GGA of a valid fix with 8 satellites, as a receiver sends it.
inline const std::string kGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class TBeaconRig {
 public:
  TBeaconRig() {
    auto pollTimer = std::make_unique<TFakeTimer>();
    PollTimer = pollTimer.get();
    GpsDataIn = std::make_unique<posicast::TGPSConnector>(
        std::make_unique<TCountingDevice>(BytesRead), std::move(pollTimer), Clock);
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
    const std::size_t expected = BytesRead + bytes.size();
    Pty.Write(bytes);
    // The terminal layer passes the bytes on a moment later.
    EXPECT_TRUE(WaitUntil([&] {
      shared::RunGuarded([&] { GpsDataIn->PollTick(); });
      return BytesRead >= expected;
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
  std::size_t BytesRead = 0;
  TFakeTimer* PollTimer = nullptr;
  std::unique_ptr<posicast::TGPSConnector> GpsDataIn;
  shared::QtListeningSocket GpsDataOut;
  TFakeTimer BeaconTimer;
  TRecordingView View;
  std::unique_ptr<posicast::BeaconService> Service;
  std::vector<std::string> Errors;
};
