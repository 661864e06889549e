// The built program, started as a user would start it on a machine without
// a display: a pseudo-terminal as its receiver, a real client on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BeaconProcess.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class PosicastEndToEndTest : public ::testing::Test {
 protected:
  void Launch(const std::vector<std::string>& args, const std::string& extraIni = "",
              const fs::path& built = POSICAST_BINARY) {
    Binary = Dir / built.filename();
    fs::copy_file(built, Binary);
    Port = FreeTcpPort();
    WriteFileText(Dir / "posicast.ini", "[gpsd]\nportname=" + Pty.SlavePath() +
                                            "\nipport=" + std::to_string(Port) + "\n" + extraIni);
    Options.WorkDir = "/";
    Process = std::make_unique<ChildProcess>(Binary.string(), args, Options);
  }

  // The program needs a moment before it listens.
  bool ConnectClient(TestClient& client) {
    return WaitUntil([&] { return client.Connect(Port) && client.WaitForLines(2, 500); }, 10000);
  }

  // The GGA example in, its exact bytes out to a client; then SIGTERM
  // brings the goodbye line and a clean exit.
  void ServeTheFixThenTerminate() {
    TestClient client;
    ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
    Pty.Write(kGga);
    ASSERT_TRUE(client.WaitForLines(3));
    EXPECT_EQ(client.Received(),
              "101 Posicast " POSICAST_VERSION
              "   ready.\r\n"
              "101 Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00\r\n"
              "200,123519,E11.51667,N48.11730,-1,8,545.4,0.9,*42\r\n");

    Process->Signal(SIGTERM);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
    EXPECT_EQ(Process->Wait(), 0) << Process->Stderr();
  }

  // A JSON client's number that no double holds, and a web request that
  // names another site, each answered and forgotten; then the main port's
  // client still gets its goodbye.
  void ShrugOffHostileOutputClientsThenTerminate() {
    TestClient client;
    ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
    TestClient json;
    ASSERT_TRUE(json.Connect(JsonPort));
    ASSERT_TRUE(json.WaitForLines(1));
    json.Send("?WATCH={\"json\":1e400};");
    ASSERT_TRUE(json.WaitForLines(2));
    EXPECT_NE(json.Lines()[1].find("\"class\":\"ERROR\""), std::string::npos) << json.Lines()[1];
    json.Send("?VERSION;");
    ASSERT_TRUE(json.WaitForLines(3));
    EXPECT_NE(json.Lines()[2].find("\"class\":\"VERSION\""), std::string::npos);
    json.Close();
    for (const auto& [host, status] :
         {std::pair{"evil.example", "421"}, {"127.0.0.1", "200"}, {"gnss.example", "200"}}) {
      TestClient web;
      ASSERT_TRUE(web.Connect(WebPort));
      web.Send(std::string("GET /api/position HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
      EXPECT_TRUE(web.WaitForClose());
      EXPECT_EQ(web.Received().rfind(std::string("HTTP/1.1 ") + status + " ", 0), 0U)
          << web.Received();
    }
    Process->Signal(SIGTERM);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
    EXPECT_EQ(Process->Wait(), 0) << Process->Stderr();
  }

  std::string OutputPorts() {
    JsonPort = FreeTcpPort();
    WebPort = FreeTcpPort();
    return "jsonport=" + std::to_string(JsonPort) + "\nhttpport=" + std::to_string(WebPort) +
           "\nhttphosts=beacon.example, gnss.example\n";
  }

  TempDir Dir;
  PseudoTerminal Pty;
  ChildProcess::LaunchOptions Options;
  fs::path Binary;
  std::uint16_t Port = 0;
  std::uint16_t JsonPort = 0;
  std::uint16_t WebPort = 0;
  std::unique_ptr<ChildProcess> Process;
};

}  // namespace

namespace {

// Both executables without a window: posicast told so, and posicast-headless.
class PosicastEndToEndHeadlessTest : public PosicastEndToEndTest,
                                     public testing::WithParamInterface<fs::path> {
 protected:
  void Start(std::vector<std::string> args, const std::string& extraIni = "") {
    args.push_back("--headless");
    Launch(args, extraIni, GetParam());
  }
};

// How often a process has gone to sleep so far, over all its threads: each
// wake-up ends in one.
long Sleeps(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string status = ReadFileText(task.path() / "status");
    const std::string key = "voluntary_ctxt_switches:";
    const std::size_t at = status.find("\n" + key);
    if (at != std::string::npos) total += std::stol(status.substr(at + 1 + key.size()));
  }
  return total;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothPrograms, PosicastEndToEndHeadlessTest,
                         testing::ValuesIn(BeaconPrograms()), ProgramName);

TEST_P(PosicastEndToEndHeadlessTest, ServesAndSaysGoodbyeOnSigterm) {
  Start({});
  ServeTheFixThenTerminate();
}

TEST_P(PosicastEndToEndHeadlessTest, HostileOutputClientsLeaveTheMainPortServing) {
  Start({}, OutputPorts());
  ShrugOffHostileOutputClientsThenTerminate();
}

// Port 0 lets the system choose: nobody could reach a port not named.
TEST_P(PosicastEndToEndHeadlessTest, OutputsOnPortZeroNameThePortTheyGot) {
  Start({}, "nmeaport=0\njsonport=0\nhttpport=0\n");
  TestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
  for (const std::string key : {"nmeaport", "jsonport", "httpport"}) {
    SCOPED_TRACE(key);
    const std::string said = key + ": listening on port ";
    ASSERT_TRUE(WaitUntil([&] { return Process->Stderr().find(said) != std::string::npos; }))
        << Process->Stderr();
    const std::string err = Process->Stderr();
    const int port = std::stoi(err.substr(err.find(said) + said.size()));
    TestClient output;
    EXPECT_TRUE(output.Connect(static_cast<std::uint16_t>(port)));
  }
  Process->Signal(SIGTERM);
  EXPECT_EQ(Process->Wait(), 0);
}

TEST_P(PosicastEndToEndHeadlessTest, SwitchesKeepTheirPlaceBesideHeadless) {
  Start({"-d"}, "rawmode=yes\n");
  TestClient client;
  ASSERT_TRUE(ConnectClient(client));
  EXPECT_EQ(client.Lines().front(), "$PZVEX,101,Posicast " POSICAST_VERSION "   ready");
  Pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3));
  EXPECT_EQ(client.Lines()[2], kGga.substr(0, kGga.size() - 1));

  Process->Signal(SIGINT);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "$PZVEX,199,Posicast " POSICAST_VERSION "   closing. Good bye.");
  EXPECT_EQ(Process->Wait(), 0);
  const std::string log = ReadFileText(Dir / "debug.log");
  EXPECT_NE(log.find("|Application         |StartUp   |Ready\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("|Connection          |Accept    |from 127.0.0.1:"), std::string::npos);
}

TEST_P(PosicastEndToEndHeadlessTest, PortInUseIsReportedOnStandardError) {
  Start({});
  TestClient client;
  ASSERT_TRUE(ConnectClient(client));
  // A second beacon on the same port reports the failure and ends: a
  // service that serves nobody must not look like one that runs.
  ChildProcess second(Binary.string(), {"--headless"});
  ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }, 5000));
  const std::string err = second.Stderr();
  EXPECT_NE(err.find("Posicast: Bind failed"), std::string::npos) << err;
  EXPECT_EQ(second.Terminate(), 1);
}

namespace {

// A receiver that says nothing for a while after one sentence, and how
// often the beacon may wake meanwhile.
struct SilentReceiverCase {
  const char* Name;
  const char* Ini;
  std::chrono::milliseconds Watched;
  long FewestWakeUps;
  long MostWakeUps;
  // Lines the client has by the end, at least.
  std::size_t Lines;
};

const SilentReceiverCase kSilentReceiverCases[] = {
    // The 2-second status lines and nothing else: a beacon that polled its
    // device would wake 45 times.
    {"StatusLines", "", std::chrono::milliseconds(4500), 1, 5, 5},
    // Raw mode sends no status lines: nothing to wake for.
    {"RawMode", "rawmode=yes\n", std::chrono::milliseconds(10000), 0, 1, 3},
};

// Its name in the test's name, not its bytes.
void PrintTo(const SilentReceiverCase& c, std::ostream* out) {
  *out << c.Name;
}

class PosicastEndToEndSilentReceiverTest
    : public PosicastEndToEndTest,
      public testing::WithParamInterface<std::tuple<fs::path, SilentReceiverCase>> {};

std::string SilentReceiverName(
    const testing::TestParamInfo<std::tuple<fs::path, SilentReceiverCase>>& info) {
  const testing::TestParamInfo<fs::path> program(std::get<0>(info.param), info.index);
  return ProgramName(program) + "_" + std::get<1>(info.param).Name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(ServiceBeacon, PosicastEndToEndSilentReceiverTest,
                         testing::Combine(testing::Values(ServiceBeaconProgram()),
                                          testing::ValuesIn(kSilentReceiverCases)),
                         SilentReceiverName);

// Counted, not timed: each wake-up ends in a sleep, and the sleeps are counted.
TEST_P(PosicastEndToEndSilentReceiverTest, WakeTheBeaconOnlyForItsStatusLines) {
  const auto& [program, c] = GetParam();
  Launch({"--headless"}, c.Ini, program);
  TestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
  Pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = Sleeps(Process->Pid());
  std::this_thread::sleep_for(c.Watched);
  const long woken = Sleeps(Process->Pid()) - before;
  EXPECT_GE(woken, c.FewestWakeUps);
  EXPECT_LE(woken, c.MostWakeUps);
  // The status lines did go out meanwhile.
  EXPECT_TRUE(client.WaitForLines(c.Lines));
}

TEST_F(PosicastEndToEndTest, WindowClosedByTerminationStoresItsPlaceAndSaysGoodbye) {
  // A display is named, so the window is made; Qt draws it off-screen.
  Options.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}};
  Launch({});
  TestClient client;
  ASSERT_TRUE(ConnectClient(client)) << Process->Stderr();
  Process->Signal(SIGTERM);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
  EXPECT_EQ(Process->Wait(), 0);
  const std::string ini = ReadFileText(Dir / "posicast.ini");
  EXPECT_NE(ini.find("[windows]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MainX="), std::string::npos) << ini;
}

TEST_F(PosicastEndToEndTest, WindowShowsNoBoxForHostileOutputClientsAndSaysGoodbye) {
  Options.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}};
  Launch({}, OutputPorts());
  ShrugOffHostileOutputClientsThenTerminate();
  EXPECT_EQ(Process->Stderr().find("1e400"), std::string::npos) << Process->Stderr();
}

TEST_F(PosicastEndToEndTest, HeadlessExecutableServesEvenWithADisplayNamed) {
  // A display that does not exist: a program that tried to open a window
  // would end here, this one never looks.
  Options.Environment = {{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", std::nullopt}};
  Launch({"-d"}, "", POSICAST_HEADLESS_BINARY);
  ServeTheFixThenTerminate();
  // -d and posicast.ini are taken from beside the copied executable.
  EXPECT_NE(ReadFileText(Dir / "debug.log").find("|Application         |StartUp   |Ready\r\n"),
            std::string::npos);
}

namespace {

// Standard error of the beacon until it holds needle, or 5 s.
bool WaitForError(BeaconProcess& beacon, const std::string& needle) {
  return WaitUntil([&] { return beacon.Stderr().find(needle) != std::string::npos; });
}

bool ConnectClient(BeaconProcess& beacon, TestClient& client) {
  return WaitUntil([&] { return client.Connect(beacon.Port()) && client.WaitForLines(2, 500); },
                   10000);
}

BeaconOptions Headless(const std::string& portName, bool asNobody, bool debug = false,
                       const fs::path& program = POSICAST_HEADLESS_BINARY) {
  return {.PortName = portName, .Debug = debug, .Program = program, .Unprivileged = asNobody};
}

}  // namespace

TEST(PosicastEndToEndReceiverLockTest,
     KilledBeaconLeavesTheReceiverToTheNextOneAndASecondIsRefused) {
  PseudoTerminal pty;  // the far end stays open throughout, as a receiver's would
  fs::permissions(pty.SlavePath(), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write |
                                       fs::perms::others_read | fs::perms::others_write);
  {
    BeaconProcess first(Headless(pty.SlavePath(), false));
    TestClient client;
    ASSERT_TRUE(ConnectClient(first, client)) << first.Stderr();
    ASSERT_TRUE(
        WaitUntil([&] { return pty.ReadAvailable().find("AT^SGPSS") != std::string::npos; }));
    ::kill(first.Pid(), SIGKILL);
    first.WaitForExit();
    ASSERT_FALSE(first.Running());
  }

  BeaconProcess restarted(Headless(pty.SlavePath(), true));
  TestClient client;
  ASSERT_TRUE(ConnectClient(restarted, client)) << restarted.Stderr();
  pty.Write(kGga);
  ASSERT_TRUE(client.WaitForLines(3)) << restarted.Stderr();
  EXPECT_EQ(client.Lines()[2], "200,123519,E11.51667,N48.11730,-1,8,545.4,0.9,*42");

  BeaconProcess second(Headless(pty.SlavePath(), true));
  EXPECT_TRUE(WaitForError(second, "Posicast: receiver not opened: " + second.PortName() +
                                       ": in use by another program (is another beacon reading "
                                       "it?); trying again every 2 s\n"))
      << second.Stderr();
  // The first keeps the receiver: its clients still get the fix.
  pty.Write(kGga);
  EXPECT_TRUE(client.WaitForLines(4));
}

namespace {

// A receiver at a stable name, as nmea-replay or udev make one: a symbolic
// link to a pseudo-terminal that can be unplugged and plugged in again.
class PluggableReceiver {
 public:
  explicit PluggableReceiver(fs::path link) : Link_(std::move(link)) {}
  void Plug() {
    Pty_ = std::make_unique<PseudoTerminal>();
    fs::create_symlink(Pty_->SlavePath(), Link_);
  }
  void Unplug() {
    Pty_.reset();
    fs::remove(Link_);
  }
  PseudoTerminal& Pty() { return *Pty_; }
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
  std::unique_ptr<PseudoTerminal> Pty_;
};

const std::string kRmcNoFix = "$GPRMC,123520,V,,,,,,,230394,,*00\r\n";

bool WaitForStatus(TestClient& client, const std::string& code) {
  return WaitUntil([&] {
    client.Poll();
    const auto lines = client.Lines();
    return !lines.empty() && lines.back().rfind(code + ",", 0) == 0;
  });
}

}  // namespace

// Both executables: their event loops watch the device each in its own way.
class PosicastEndToEndReopenTest : public testing::TestWithParam<fs::path> {};
INSTANTIATE_TEST_SUITE_P(ServiceBeacon, PosicastEndToEndReopenTest,
                         testing::Values(ServiceBeaconProgram()), ProgramName);

TEST_P(PosicastEndToEndReopenTest, ReceiverUnpluggedAndPluggedInAgainIsReadAgain) {
  TempDir devices;
  const std::string link = (devices / "gps0").string();
  PluggableReceiver receiver(link);
  receiver.Plug();
  BeaconProcess beacon(Headless(link, false, true, GetParam()));
  TestClient client;
  ASSERT_TRUE(ConnectClient(beacon, client)) << beacon.Stderr();
  ASSERT_TRUE(receiver.WaitForStartCommand());
  receiver.Pty().Write(kGga);
  ASSERT_TRUE(WaitForStatus(client, "200"));
  receiver.Pty().Write(kRmcNoFix);
  ASSERT_TRUE(WaitForStatus(client, "501"));

  receiver.Unplug();
  EXPECT_TRUE(WaitForError(beacon, "Posicast: receiver gone: " + link + ": ")) << beacon.Stderr();
  EXPECT_TRUE(WaitForError(beacon, "; trying again every 2 s\n")) << beacon.Stderr();
  // The clients are still served, without a fix.
  const std::size_t before = client.Lines().size();
  ASSERT_TRUE(WaitUntil([&] {
    client.Poll();
    return client.Lines().size() > before;
  }));
  EXPECT_EQ(client.Lines().back().substr(0, 4), "501,");

  receiver.Plug();
  ASSERT_TRUE(receiver.WaitForStartCommand()) << beacon.Stderr();
  receiver.Pty().Write(kGga);
  EXPECT_TRUE(WaitForStatus(client, "200"));
  EXPECT_TRUE(WaitForError(beacon, "Posicast: receiver opened: " + link + "\n")) << beacon.Stderr();
  const std::string log = ReadFileText(beacon.Dir() / "debug.log");
  EXPECT_NE(log.find("|SerialPort          |Lost      |" + link + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("|SerialPort          |Opened    |" + link + "\r\n"), std::string::npos);
}

TEST_P(PosicastEndToEndReopenTest, BeaconStartedBeforeItsReceiverPicksItUp) {
  TempDir devices;
  const std::string link = (devices / "gps0").string();
  PluggableReceiver receiver(link);
  BeaconProcess beacon(Headless(link, false, false, GetParam()));
  EXPECT_TRUE(WaitForError(beacon, "Posicast: receiver not opened: " + link +
                                       ": No such file or directory; trying again every 2 s\n"))
      << beacon.Stderr();
  TestClient client;
  ASSERT_TRUE(ConnectClient(beacon, client));
  ASSERT_TRUE(WaitForStatus(client, "501"));

  receiver.Plug();
  ASSERT_TRUE(receiver.WaitForStartCommand()) << beacon.Stderr();
  receiver.Pty().Write(kGga);
  EXPECT_TRUE(WaitForStatus(client, "200"));
}
