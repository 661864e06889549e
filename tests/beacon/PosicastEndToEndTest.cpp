// The built program, started as a user would start it on a machine without
// a display: a pseudo-terminal as its receiver, a real client on loopback.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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

// Wake-ups of a process so far: every time one of its threads went to sleep.
long Sleeps(qint64 pid) {
  long total = 0;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// A beacon without a window, as either executable runs it.
struct TBeaconProgram {
  std::string Name;
  fs::path Binary;
};

void PrintTo(const TBeaconProgram& program, std::ostream* out) {
  *out << program.Name;
}

class HeadlessBeacons : public PosicastEndToEnd,
                        public testing::WithParamInterface<TBeaconProgram> {
 protected:
  HeadlessBeacons() {
    Environment.remove("DISPLAY");
    Environment.remove("WAYLAND_DISPLAY");
  }
  void Start(QStringList args, const std::string& extraIni = "") {
    args << "--headless";
    Launch(args, extraIni, GetParam().Binary);
  }
};

INSTANTIATE_TEST_SUITE_P(BothExecutables, HeadlessBeacons,
                         testing::Values(TBeaconProgram{"posicast", POSICAST_BINARY},
                                         TBeaconProgram{"posicast_headless",
                                                        POSICAST_HEADLESS_BINARY}),
                         [](const auto& p) { return p.param.Name; });

TEST_P(HeadlessBeacons, ServesAndSaysGoodbyeOnSigterm) {
  Start({});
  ServeTheFixThenTerminate();
}

TEST_P(HeadlessBeacons, SwitchesKeepTheirPlaceBesideHeadless) {
  Launch({"-d", "--headless"}, "rawmode=yes\n", GetParam().Binary);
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

TEST_P(HeadlessBeacons, PortInUseIsReportedOnStandardError) {
  Start({});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client));
  // A second beacon on the same port reports the failure.
  QProcess second;
  second.setProgram(QString::fromStdString(Binary.string()));
  second.setArguments({"--headless"});
  second.setProcessEnvironment(Environment);
  second.start();
  ASSERT_TRUE(second.waitForStarted(5000));
  std::string err;
  WaitUntil([&] {
    err += second.readAllStandardError().toStdString();
    return err.find('\n') != std::string::npos;
  });
  EXPECT_NE(err.find("Posicast: Bind failed"), std::string::npos) << err;
  if (GetParam().Name == "posicast_headless") {
    // A service that cannot serve fails, so that its manager sees it.
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(second.exitCode(), 1);
    return;
  }
  EXPECT_EQ(second.state(), QProcess::Running);
  second.terminate();
  ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(second.exitCode(), 0);
}

// Counted, not timed: over four and a half seconds of a receiver that says
// nothing, the beacon wakes for its 2-second status lines and for nothing
// else (a beacon that polled its device would wake 45 times).
TEST_P(HeadlessBeacons, ASilentReceiverWakesTheBeaconOnlyForItsStatusLines) {
  Start({});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client));
  Pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = Sleeps(Process.processId());
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  const long woken = Sleeps(Process.processId()) - before;
  EXPECT_GE(woken, 1);
  EXPECT_LE(woken, 5);
  // The status lines did go out meanwhile.
  ASSERT_TRUE(client.WaitForLines(5));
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
