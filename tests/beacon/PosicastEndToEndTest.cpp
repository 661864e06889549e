// The built program, started as a user would start it on a machine without
// a display: a pseudo-terminal as its receiver, a real client on loopback.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <csignal>
#include <filesystem>
#include <memory>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class PosicastEndToEnd : public ::testing::Test {
 protected:
  void Launch(const QStringList& args, const std::string& extraIni = "",
              const fs::path& built = POSICAST_BINARY) {
    Binary = Dir / built.filename();
    fs::copy_file(built, Binary);
    Port = FreeTcpPort();
    WriteFileText(Dir / "posicast.ini", "[gpsd]\nportname=" + Pty.SlavePath() +
                                            "\nipport=" + std::to_string(Port) + "\n" + extraIni);
    Process.setProgram(QString::fromStdString(Binary.string()));
    Process.setArguments(args);
    Process.setWorkingDirectory("/");
    Process.setProcessEnvironment(Environment);
    Process.start();
    ASSERT_TRUE(Process.waitForStarted(5000));
  }

  // The program needs a moment before it listens.
  bool ConnectClient(TTestClient& client) {
    return WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); }, 10000);
  }

  ~PosicastEndToEnd() override {
    if (Process.state() != QProcess::NotRunning) {
      Process.kill();
      Process.waitForFinished(5000);
    }
  }

  // The GGA example in, its exact bytes out to a client; then SIGTERM
  // brings the goodbye line and a clean exit.
  void ServeTheFixThenTerminate() {
    TTestClient client;
    ASSERT_TRUE(ConnectClient(client)) << Process.readAllStandardError().toStdString();
    Pty.Write(kGga);
    ASSERT_TRUE(client.WaitForLines(3));
    EXPECT_EQ(client.Received(),
              "101 Posicast 0.92   ready.\r\n"
              "101 Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00\r\n"
              "200,123519,E11.51667,N48.11730,-1,8,545.4,0.9,*42\r\n");

    Process.terminate();  // SIGTERM
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.Lines().back(), "199 Posicast 0.92   closing. Good bye.");
    ASSERT_TRUE(WaitUntil([&] { return Process.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
  }

  TTempDir Dir;
  TPty Pty;
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  fs::path Binary;
  std::uint16_t Port = 0;
  QProcess Process;
};

}  // namespace

TEST_F(PosicastEndToEnd, HeadlessBeaconServesAndSaysGoodbyeOnSigterm) {
  Launch({"--headless"});
  ServeTheFixThenTerminate();
}

TEST_F(PosicastEndToEnd, SwitchesKeepTheirPlaceBesideHeadless) {
  Launch({"-d", "--headless"}, "rawmode=yes\n");
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client));
  EXPECT_EQ(client.Lines().front(), "$PZVEX,101,Posicast 0.92   ready");
  Pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3));
  EXPECT_EQ(client.Lines()[2], kGga.substr(0, kGga.size() - 1));

  ::kill(static_cast<pid_t>(Process.processId()), SIGINT);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "$PZVEX,199,Posicast 0.92   closing. Good bye.");
  ASSERT_TRUE(WaitUntil([&] { return Process.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(Process.exitCode(), 0);
  const std::string log = ReadFileText(Dir / "debug.log");
  EXPECT_NE(log.find("|Application         |StartUp   |Ready\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("|Connection          |Accept    |from 127.0.0.1:"), std::string::npos);
}

TEST_F(PosicastEndToEnd, PortInUseIsReportedOnStandardError) {
  Launch({"--headless"});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client));
  // A second beacon on the same port reports the failure and keeps running.
  QProcess second;
  second.setProgram(QString::fromStdString(Binary.string()));
  second.setArguments({"--headless"});
  second.start();
  ASSERT_TRUE(second.waitForStarted(5000));
  std::string err;
  WaitUntil([&] {
    err += second.readAllStandardError().toStdString();
    return err.find("Bind failed") != std::string::npos;
  });
  EXPECT_NE(err.find("Posicast: Bind failed"), std::string::npos) << err;
  EXPECT_EQ(second.state(), QProcess::Running);
  second.terminate();
  ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(PosicastEndToEnd, WindowClosedByTerminationStoresItsPlaceAndSaysGoodbye) {
  // A display is named, so the window is made; Qt draws it off-screen.
  Environment.insert("DISPLAY", ":99");
  Environment.insert("QT_QPA_PLATFORM", "offscreen");
  Launch({});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Process.readAllStandardError().toStdString();
  Process.terminate();
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "199 Posicast 0.92   closing. Good bye.");
  ASSERT_TRUE(WaitUntil([&] { return Process.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(Process.exitCode(), 0);
  const std::string ini = ReadFileText(Dir / "posicast.ini");
  EXPECT_NE(ini.find("[windows]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MainX="), std::string::npos) << ini;
}

TEST_F(PosicastEndToEnd, HeadlessExecutableServesEvenWithADisplayNamed) {
  // A display that does not exist: a program that tried to open a window
  // would end here, this one never looks.
  Environment.insert("DISPLAY", ":99");
  Environment.remove("QT_QPA_PLATFORM");
  Launch({"-d"}, "", POSICAST_HEADLESS_BINARY);
  ServeTheFixThenTerminate();
  // -d and posicast.ini are taken from beside the copied executable.
  EXPECT_NE(ReadFileText(Dir / "debug.log").find("|Application         |StartUp   |Ready\r\n"),
            std::string::npos);
}

namespace {

// A beacon of its own in a directory of its own, started as root or, with
// setpriv, as nobody.
struct TBeaconCopy {
  TBeaconCopy(const std::string& portName, bool asNobody, const QStringList& switches = {}) {
    fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path binary = Dir / "posicast-headless";
    fs::copy_file(POSICAST_HEADLESS_BINARY, binary);
    Port = FreeTcpPort();
    WriteFileText(Dir / "posicast.ini",
                  "[gpsd]\nportname=" + portName + "\nipport=" + std::to_string(Port) + "\n");
    QStringList args;
    if (asNobody) {
      Process.setProgram("setpriv");
      args << "--reuid=nobody"
           << "--regid=nogroup"
           << "--clear-groups" << QString::fromStdString(binary.string());
    } else {
      Process.setProgram(QString::fromStdString(binary.string()));
    }
    args << switches;
    Process.setArguments(args);
    Process.start();
    EXPECT_TRUE(Process.waitForStarted(5000));
  }
  ~TBeaconCopy() {
    Process.kill();
    Process.waitForFinished(5000);
  }
  bool Connect(TTestClient& client) {
    return WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); }, 10000);
  }
  // Standard error until it holds needle, or 5 s.
  bool WaitForError(const std::string& needle) {
    return WaitUntil([&] {
      Errors += Process.readAllStandardError().toStdString();
      return Errors.find(needle) != std::string::npos;
    });
  }

  TTempDir Dir;
  std::uint16_t Port = 0;
  QProcess Process;
  std::string Errors;
};

}  // namespace

TEST(PosicastReceiverLock, KilledBeaconLeavesTheReceiverToTheNextOneAndASecondIsRefused) {
  TPty pty;  // the far end stays open throughout, as a receiver's would
  fs::permissions(pty.SlavePath(), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write |
                                       fs::perms::others_read | fs::perms::others_write);
  {
    TBeaconCopy first(pty.SlavePath(), false);
    TTestClient client;
    ASSERT_TRUE(first.Connect(client));
    ASSERT_TRUE(
        WaitUntil([&] { return pty.ReadAvailable().find("AT^SGPSS") != std::string::npos; }));
    ::kill(static_cast<pid_t>(first.Process.processId()), SIGKILL);
    ASSERT_TRUE(first.Process.waitForFinished(5000));
  }

  TBeaconCopy restarted(pty.SlavePath(), true);
  TTestClient client;
  ASSERT_TRUE(restarted.Connect(client)) << restarted.Process.readAllStandardError().toStdString();
  pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3)) << restarted.Process.readAllStandardError().toStdString();
  EXPECT_EQ(client.Lines()[2], "200,123519,E11.51667,N48.11730,-1,8,545.4,0.9,*42");

  TBeaconCopy second(pty.SlavePath(), true);
  EXPECT_TRUE(second.WaitForError("Posicast: receiver not opened: " + pty.SlavePath() +
                                  ": in use by another program (is another beacon reading it?); "
                                  "trying again every 2 s\n"))
      << second.Errors;
  // The first keeps the receiver: its clients still get the fix.
  pty.Write(kGga);
  EXPECT_TRUE(client.WaitForLines(4));
}

namespace {

// A receiver at a stable name, as nmea-replay or udev make one: a symbolic
// link to a pseudo-terminal that can be unplugged and plugged in again.
class TPluggableReceiver {
 public:
  explicit TPluggableReceiver(fs::path link) : Link_(std::move(link)) {}
  void Plug() {
    Pty_ = std::make_unique<TPty>();
    fs::create_symlink(Pty_->SlavePath(), Link_);
  }
  void Unplug() {
    Pty_.reset();
    fs::remove(Link_);
  }
  TPty& Pty() { return *Pty_; }
  // Waits for the beacon's start command on the device plugged in now.
  bool WaitForStartCommand() {
    std::string written;
    return WaitUntil([&] {
      written += Pty_->ReadAvailable();
      return written.find("AT^SGPSS=1,1\r") != std::string::npos;
    });
  }

 private:
  fs::path Link_;
  std::unique_ptr<TPty> Pty_;
};

const std::string kRmcNoFix = "$GPRMC,123520,V,,,,,,,230394,,*00\r\n";

bool WaitForStatus(TTestClient& client, const std::string& code) {
  return WaitUntil([&] {
    client.Poll();
    const auto lines = client.Lines();
    return !lines.empty() && lines.back().rfind(code + ",", 0) == 0;
  });
}

}  // namespace

TEST(PosicastReopen, ReceiverUnpluggedAndPluggedInAgainIsReadAgain) {
  TTempDir devices;
  const std::string link = (devices / "gps0").string();
  TPluggableReceiver receiver(link);
  receiver.Plug();
  TBeaconCopy beacon(link, false, {"-d"});
  TTestClient client;
  ASSERT_TRUE(beacon.Connect(client));
  ASSERT_TRUE(receiver.WaitForStartCommand());
  receiver.Pty().Write(kGga);
  ASSERT_TRUE(WaitForStatus(client, "200"));
  receiver.Pty().Write(kRmcNoFix);
  ASSERT_TRUE(WaitForStatus(client, "501"));

  receiver.Unplug();
  EXPECT_TRUE(beacon.WaitForError("Posicast: receiver gone: " + link + ": ")) << beacon.Errors;
  EXPECT_TRUE(beacon.WaitForError("; trying again every 2 s\n")) << beacon.Errors;
  // The clients are still served, without a fix.
  const std::size_t before = client.Lines().size();
  ASSERT_TRUE(WaitUntil([&] {
    client.Poll();
    return client.Lines().size() > before;
  }));
  EXPECT_EQ(client.Lines().back().substr(0, 4), "501,");

  receiver.Plug();
  ASSERT_TRUE(receiver.WaitForStartCommand()) << beacon.Errors;
  receiver.Pty().Write(kGga);
  EXPECT_TRUE(WaitForStatus(client, "200"));
  EXPECT_TRUE(beacon.WaitForError("Posicast: receiver opened: " + link + "\n")) << beacon.Errors;
  const std::string log = ReadFileText(beacon.Dir / "debug.log");
  EXPECT_NE(log.find("|SerialPort          |Lost      |" + link + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("|SerialPort          |Opened    |" + link + "\r\n"), std::string::npos);
}

TEST(PosicastReopen, BeaconStartedBeforeItsReceiverPicksItUp) {
  TTempDir devices;
  const std::string link = (devices / "gps0").string();
  TPluggableReceiver receiver(link);
  TBeaconCopy beacon(link, false);
  EXPECT_TRUE(beacon.WaitForError("Posicast: receiver not opened: " + link +
                                  ": No such file or directory; trying again every 2 s\n"))
      << beacon.Errors;
  TTestClient client;
  ASSERT_TRUE(beacon.Connect(client));
  ASSERT_TRUE(WaitForStatus(client, "501"));

  receiver.Plug();
  ASSERT_TRUE(receiver.WaitForStartCommand()) << beacon.Errors;
  receiver.Pty().Write(kGga);
  EXPECT_TRUE(WaitForStatus(client, "200"));
}
