// The real beacon when its surroundings fail: the receiver's device goes
// away, a receiver talks at the wrong speed, the debug log cannot grow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "ReliabilitySupport.h"
#include "TestSupport.h"

namespace {

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
  return n;
}

}  // namespace

// Both beacon executables: posicast without a display, and posicast-headless.
class BeaconFaults : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(BothBeacons, BeaconFaults,
                         testing::Values(POSICAST_BINARY, POSICAST_HEADLESS_BINARY),
                         [](const auto& p) { return ProgramTestName(p.param); });

TEST_P(BeaconFaults, ADeviceThatVanishesLeavesTheBeaconServingWithoutSpinning) {
  TPty pty;
  TBeaconProcess beacon({.Program = GetParam(), .PortName = pty.SlavePath()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  TLineClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  {
    TReceiverFeeder feeder(pty.Master(), 100, GgaSentence);
    Sleep(1000);
  }
  ASSERT_TRUE(client.WaitForLines(4));
  EXPECT_EQ(client.Lines().back().substr(0, 4), "200,");

  const int windowMs = 3000;
  long t0 = CpuTicks(beacon.Pid());
  Sleep(windowMs);
  const long idle = CpuTicks(beacon.Pid()) - t0;

  pty.CloseMaster();
  Sleep(500);
  t0 = CpuTicks(beacon.Pid());
  Sleep(windowMs);
  const long vanished = CpuTicks(beacon.Pid()) - t0;
  // A busy loop on the dead device would burn the whole window (300 ticks).
  EXPECT_LE(vanished, idle + 30) << "idle " << idle << " ticks, after the device vanished "
                                 << vanished;
  std::printf("CPU over %d ms: %ld ticks idle, %ld ticks with the device gone\n", windowMs, idle,
              vanished);

  // Status lines go on with the last fix, and new clients are greeted.
  const std::size_t before = client.Lines().size();
  EXPECT_TRUE(client.WaitForLines(before + 1, 3000));
  EXPECT_EQ(client.Lines().back().substr(0, 4), "200,");
  TLineClient late;
  ASSERT_TRUE(late.Connect(beacon.Port()));
  ASSERT_TRUE(late.WaitForLines(2));
  EXPECT_EQ(late.Lines()[0], "102 Posicast 0.92   ready.");
  EXPECT_EQ(beacon.Terminate(), 0) << beacon.Stderr();
}

TEST_P(BeaconFaults, AReceiverAtTheWrongSpeedGivesNoFixAndBoundedMemory) {
  TPty pty;
  TBeaconProcess beacon({.Program = GetParam(), .PortName = pty.SlavePath()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  TLineClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  Sleep(300);
  const long rssBefore = VmRssKb(beacon.Pid());

  // What a receiver at another baud rate looks like: any byte but the two
  // that frame a sentence.
  std::mt19937 random(11);
  TReceiverFeeder feeder(pty.Master(), 0, [&random](long) {
    std::string chunk(512, '\0');
    for (char& c : chunk) {
      do c = static_cast<char>(random());
      while (c == '$' || c == '\r');
    }
    return chunk;
  });
  long rssMax = rssBefore;
  for (int i = 0; i < 25; ++i) {
    Sleep(200);
    client.Poll();
    rssMax = std::max(rssMax, VmRssKb(beacon.Pid()));
  }
  feeder.Stop();
  EXPECT_GT(feeder.Written(), 64 * 1024) << "too little rubbish to reach the buffer's bound";

  ASSERT_TRUE(client.WaitForLines(4));
  const auto lines = client.Lines();
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], "501,000000,,,-1,0,,,*42");
  EXPECT_LT(rssMax - rssBefore, 8 * 1024) << "VmRSS " << rssBefore << " kB before";
  std::printf("%ld bytes of rubbish; VmRSS %ld -> max %ld kB\n", feeder.Written(), rssBefore,
              rssMax);
}

// The beacon with "-d" on a disk that fills up while it runs: each received
// sentence is a record of about a hundred bytes, so the log is full within
// a second or two, and it goes on running for three more.
class BeaconFullDisk : public testing::TestWithParam<std::string> {
 protected:
  static constexpr long kDiskSpace = 8192;

  void SetUp() override {
    TPty pty;
    TBeaconProcess beacon({.Program = GetParam(),
                           .PortName = pty.SlavePath(),
                           .Debug = true,
                           .FileSizeLimit = kDiskSpace});
    ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
    TLineClient client;
    ASSERT_TRUE(client.Connect(beacon.Port()));

    TReceiverFeeder feeder(pty.Master(), 20, GgaSentence);
    const auto log = beacon.Dir() / "debug.log";
    auto logSize = [&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(log, ec);
      return ec ? 0 : size;
    };
    EXPECT_TRUE(WaitUntil([&] { return logSize() > kDiskSpace - 200; }, 5000));
    Sleep(3000);
    const std::size_t linesBefore = client.Lines().size();
    LinesWentOn = client.WaitForLines(linesBefore + 5, 3000);
    feeder.Stop();
    LogSize = logSize();

    TLineClient late;
    LateGreeting = late.Connect(beacon.Port()) && late.WaitForLines(2) ? late.Lines()[0] : "";
    ExitCode = beacon.Terminate();
    client.WaitForClose();
    Goodbyes = CountOf(client.Received(), "199 Posicast 0.92   closing. Good bye.\r\n");
    Errors = beacon.Stderr();
  }

  std::size_t Reports() const { return CountOf(Errors, "\n"); }

  bool LinesWentOn = false;
  std::uintmax_t LogSize = 0;
  std::string LateGreeting;
  int ExitCode = -1;
  std::size_t Goodbyes = 0;
  std::string Errors;
};

TEST_P(BeaconFullDisk, ReportsTheFailureAndGoesOnServing) {
  EXPECT_LE(LogSize, static_cast<std::uintmax_t>(kDiskSpace));
  EXPECT_GE(Reports(), 1u) << "the failing log was not reported";
  EXPECT_NE(Errors.find("debug.log"), std::string::npos) << Errors;
  EXPECT_TRUE(LinesWentOn);
  EXPECT_EQ(LateGreeting, "102 Posicast 0.92   ready.");
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Goodbyes, 1u);
}

// Every record fails, about ten a second with a receiver attached; standard
// error must not fill with copies of one message.
TEST_P(BeaconFullDisk, ReportsTheFailureOnceNotForEveryRecord) {
  EXPECT_EQ(Reports(), 1u) << "reports piled up:\n" << Errors.substr(0, 1000);
}

INSTANTIATE_TEST_SUITE_P(BothBeacons, BeaconFullDisk,
                         testing::Values(POSICAST_BINARY, POSICAST_HEADLESS_BINARY),
                         [](const auto& p) { return ProgramTestName(p.param); });
