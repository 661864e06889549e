// The built program, started as a user would start it on a machine without
// a display: a pseudo-terminal as its receiver, a real client on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class PosicastEndToEnd : public ::testing::Test {
 protected:
  void Launch(const std::vector<std::string>& args, const std::string& extraIni = "",
              const fs::path& built = POSICAST_BINARY) {
    Binary = Dir / built.filename();
    fs::copy_file(built, Binary);
    Port = FreeTcpPort();
    WriteFileText(Dir / "posicast.ini", "[gpsd]\nportname=" + Pty.SlavePath() +
                                            "\nipport=" + std::to_string(Port) + "\n" + extraIni);
    Options.WorkDir = "/";
    Process = std::make_unique<TChildProcess>(Binary.string(), args, Options);
  }

  // The program needs a moment before it listens.
  bool ConnectClient(TTestClient& client) {
    return WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); }, 10000);
  }

  // The GGA example in, its exact bytes out to a client; then SIGTERM
  // brings the goodbye line and a clean exit.
  void ServeTheFixThenTerminate() {
    TTestClient client;
    ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
    Pty.Write(kGga);
    ASSERT_TRUE(client.WaitForLines(3));
    EXPECT_EQ(client.Received(),
              "101 Posicast 0.92   ready.\r\n"
              "101 Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00\r\n"
              "200,123519,E11.51667,N48.11730,-1,8,545.4,0.9,*42\r\n");

    Process->Signal(SIGTERM);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.Lines().back(), "199 Posicast 0.92   closing. Good bye.");
    EXPECT_EQ(Process->Wait(), 0) << Process->Stderr();
  }

  TTempDir Dir;
  TPty Pty;
  TChildProcess::TOptions Options;
  fs::path Binary;
  std::uint16_t Port = 0;
  std::unique_ptr<TChildProcess> Process;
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

  Process->Signal(SIGINT);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "$PZVEX,199,Posicast 0.92   closing. Good bye.");
  EXPECT_EQ(Process->Wait(), 0);
  const std::string log = ReadFileText(Dir / "debug.log");
  EXPECT_NE(log.find("|Application         |StartUp   |Ready\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("|Connection          |Accept    |from 127.0.0.1:"), std::string::npos);
}

TEST_F(PosicastEndToEnd, PortInUseIsReportedOnStandardError) {
  Launch({"--headless"});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client));
  // A second beacon on the same port reports the failure and ends: a
  // service that serves nobody must not look like one that runs.
  TChildProcess second(Binary.string(), {"--headless"});
  ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }, 5000));
  const std::string err = second.Stderr();
  EXPECT_NE(err.find("Posicast: Bind failed"), std::string::npos) << err;
  EXPECT_EQ(second.Terminate(), 1);
}

TEST_F(PosicastEndToEnd, WindowClosedByTerminationStoresItsPlaceAndSaysGoodbye) {
  // A display is named, so the window is made; Qt draws it off-screen.
  Options.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}};
  Launch({});
  TTestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
  Process->Signal(SIGTERM);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "199 Posicast 0.92   closing. Good bye.");
  EXPECT_EQ(Process->Wait(), 0);
  const std::string ini = ReadFileText(Dir / "posicast.ini");
  EXPECT_NE(ini.find("[windows]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MainX="), std::string::npos) << ini;
}

TEST_F(PosicastEndToEnd, HeadlessExecutableServesEvenWithADisplayNamed) {
  // A display that does not exist: a program that tried to open a window
  // would end here, this one never looks.
  Options.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", std::nullopt}};
  Launch({"-d"}, "", POSICAST_HEADLESS_BINARY);
  ServeTheFixThenTerminate();
  // -d and posicast.ini are taken from beside the copied executable.
  EXPECT_NE(ReadFileText(Dir / "debug.log").find("|Application         |StartUp   |Ready\r\n"),
            std::string::npos);
}
