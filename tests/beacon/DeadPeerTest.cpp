// Links cut under live connections. Each test runs in a network namespace
// of its own whose loopback it takes down: nothing sent arrives any more,
// as when a cable is pulled, and nothing outside the test is touched. The
// give-up time is shortened to seconds for the programs under test.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BeaconProcess.h"
#include "common/ErrorReport.h"
#include "display/DisplayWindow.h"
#include "interfaces/SystemTime.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDeadPeerSeconds = "3";

bool InNetworkOfItsOwn() {
  return unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
}

void SetLink(bool up) {
  ASSERT_EQ(std::system(up ? "ip link set lo up" : "ip link set lo down"), 0);
}

class DeadPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!InNetworkOfItsOwn()) GTEST_SKIP() << "a network namespace needs root";
    setenv("POSICAST_DEAD_PEER_SECONDS", kDeadPeerSeconds, 1);
  }
  void TearDown() override { unsetenv("POSICAST_DEAD_PEER_SECONDS"); }

  void StartBeacon(const fs::path& program) {
    Beacon = std::make_unique<BeaconProcess>(
        BeaconOptions{.PortName = Pty.SlavePath(), .Debug = true, .Program = program});
    ASSERT_TRUE(Beacon->Listening()) << Beacon->Stderr();
  }
  bool Connect(TestClient& client) {
    return WaitUntil([&] { return client.Connect(Beacon->Port()) && client.WaitForLines(2, 500); },
                     10000);
  }
  std::string Log() const { return ReadFileText(Beacon->Dir() / "debug.log"); }

  PseudoTerminal Pty;
  std::unique_ptr<BeaconProcess> Beacon;
};

// Both executables: each sets the timers on sockets of its own event loop.
class DeadPeerBeaconsTest : public DeadPeerTest, public testing::WithParamInterface<fs::path> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(ServiceBeacon, DeadPeerBeaconsTest,
                         testing::Values(ServiceBeaconProgram()), ProgramName);

TEST_P(DeadPeerBeaconsTest, BeaconFreesTheSlotOfAClientWhoseLinkIsCut) {
  StartBeacon(GetParam());
  TestClient client;
  ASSERT_TRUE(Connect(client)) << Beacon->Stderr();
  SetLink(false);
  // Status lines every 2 s go unacknowledged; the slot is given up after
  // the shortened time, not after the system's quarter of an hour.
  EXPECT_TRUE(WaitUntil([&] { return Log().find("|Disconnect|") != std::string::npos; }, 15000))
      << Log();
  SetLink(true);
  TestClient next;
  ASSERT_TRUE(Connect(next));
  EXPECT_EQ(next.Lines()[0], "101 Posicast " POSICAST_VERSION "   ready.");
}

TEST_P(DeadPeerBeaconsTest, AReaderThatTakesItsTimeKeepsItsSlot) {
  StartBeacon(GetParam());
  TestClient probe;  // connected first, so the reader is the beacon's second client
  ASSERT_TRUE(Connect(probe));
  TestClient reader;
  ASSERT_TRUE(Connect(reader));
  // Its system acknowledges what arrives while the program reads nothing
  // for three times the give-up time.
  const std::size_t before = reader.Lines().size();
  ProcessEventsFor(3 * std::atoi(kDeadPeerSeconds) * 1000);
  EXPECT_EQ(Log().find("|Disconnect|"), std::string::npos) << Log();
  EXPECT_TRUE(reader.WaitForLines(before + 4));
  EXPECT_FALSE(reader.PeerClosed());
  EXPECT_EQ(reader.Lines().back().substr(0, 4), "501,");
}

TEST_F(DeadPeerTest, PosiviewNoticesABeaconWhoseLinkIsCut) {
  LineServer beacon;
  TempDir cwd;
  const fs::path saved = fs::current_path();
  fs::current_path(cwd.Path());
  WriteFileText(cwd / "monitor.ini", "[monitor]\nusegps_port=" + beacon.Port() + "\n");
  FakeClock clock;
  common::SetErrorSink([](const std::string&) {});
  {
    class NoClock final : public interfaces::SystemTime {
     public:
      interfaces::CalendarTime GetSystemTime() const override { return {}; }
      bool SetSystemTime(const interfaces::CalendarTime&) override { return false; }
    } systemTime;
    posiview::DisplayWindow fm(clock, systemTime, std::make_unique<FakeTimer>());
    fm.show();
    ASSERT_TRUE(WaitUntil([&] { return Child(fm, "state")->text() == "connected"; }));
    ASSERT_TRUE(beacon.WaitForClients(1));
    beacon.Send("200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42\r\n");
    SetLink(false);
    // A silent beacon is probed and given up.
    EXPECT_TRUE(WaitUntil([&] { return Child(fm, "state")->text() == "connection closed"; }, 15000))
        << Child(fm, "state")->text().toStdString();
    SetLink(true);
  }
  common::SetErrorSink({});
  fs::current_path(saved);
}
