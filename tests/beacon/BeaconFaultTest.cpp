// The real beacon when its surroundings fail: the receiver's device goes
// away, a receiver talks at the wrong speed, the debug log cannot grow.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "BeaconProcess.h"
#include "support/TestSupport.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
  return n;
}

}  // namespace

// Both beacon executables: posicast without a display, and posicast-headless.
class BeaconFaultTest : public testing::TestWithParam<std::filesystem::path> {};
INSTANTIATE_TEST_SUITE_P(ServiceBeacon, BeaconFaultTest, testing::Values(ServiceBeaconProgram()),
                         ProgramName);

TEST_P(BeaconFaultTest, ADeviceThatVanishesLeavesTheBeaconServingWithoutSpinning) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  TestClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  {
    ReceiverFeeder feeder(pty.Master(), 100, GgaSentence);
    ASSERT_TRUE(WaitUntil(
        [&] { return client.WaitForLines(4, 0) && client.Lines().back().substr(0, 4) == "200,"; }));
  }

  const int windowMs = 3000;
  long t0 = CpuTicks(beacon.Pid());
  SleepFor(windowMs);
  const long idle = CpuTicks(beacon.Pid()) - t0;

  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return beacon.Stderr().find("receiver gone") != std::string::npos; }))
      << beacon.Stderr();
  t0 = CpuTicks(beacon.Pid());
  SleepFor(windowMs);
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
  TestClient late;
  ASSERT_TRUE(late.Connect(beacon.Port()));
  ASSERT_TRUE(late.WaitForLines(2));
  EXPECT_EQ(late.Lines()[0], "102 Posicast " POSICAST_VERSION "   ready.");
  EXPECT_EQ(beacon.Terminate(), 0) << beacon.Stderr();
}

TEST_P(BeaconFaultTest, AReceiverAtTheWrongSpeedGivesNoFixAndBoundedMemory) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  TestClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(beacon.Pid(), pty.SlavePath()); }));
  const long rssBefore = VmRssKb(beacon.Pid());

  // What a receiver at another baud rate looks like: any byte but the two
  // that frame a sentence.
  std::mt19937 random(11);
  ReceiverFeeder feeder(pty.Master(), 0, [&random](long) {
    std::string chunk(512, '\0');
    for (char& c : chunk) {
      do c = static_cast<char>(random());
      while (c == '$' || c == '\r');
    }
    return chunk;
  });
  long rssMax = rssBefore;
  for (int i = 0; i < 25; ++i) {
    SleepFor(200);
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
// Its first note ("receiver not opened") goes into a pipe whose reader has
// ended: the beacon goes on serving and still says goodbye.
TEST_P(BeaconFaultTest, AStandardErrorNobodyReadsDoesNotEndTheBeacon) {
  BeaconProcess beacon({.StderrReaderGone = true, .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << "the beacon ended at its first note";
  TestClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  ASSERT_TRUE(client.WaitForLines(3));
  EXPECT_EQ(client.Lines()[2].substr(0, 4), "501,");
  EXPECT_EQ(beacon.Terminate(), 0);
  ASSERT_TRUE(client.WaitForLines(4));
  EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
}

// Nine clients of the windowed beacon send without end: what they send is
// dropped as it comes, and no memory stays behind once they are gone.
TEST(BeaconFaultFloodTest, ClientsThatSendWithoutEndLeaveNoMemoryBehind) {
  BeaconProcess beacon({.Program = POSICAST_BINARY, .Window = true});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  // The window's first status line: the beacon is fully up.
  TestClient first;
  ASSERT_TRUE(first.Connect(beacon.Port()));
  ASSERT_TRUE(first.WaitForLines(3));
  first.Close();
  const long before = VmRssKb(beacon.Pid());
  std::vector<std::thread> talkers;
  for (int n = 0; n < 9; ++n)
    talkers.emplace_back([port = beacon.Port()] {
      TestClient talker;
      if (!talker.Connect(port)) return;
      const std::string blob(65536, 'z');
      for (int k = 0; k < 480; ++k) talker.Send(blob);
    });
  for (std::thread& talker : talkers) talker.join();
  TestClient after;
  ASSERT_TRUE(after.Connect(beacon.Port()));
  ASSERT_TRUE(after.WaitForLines(2));
  const long grown = VmRssKb(beacon.Pid()) - before;
  EXPECT_LT(grown, 3 * 1024) << grown << " KiB kept after 270 MiB from nine clients";
  EXPECT_NE(after.Lines()[0].substr(0, 3), "150");
}

namespace {

// A time zone whose summer time ends `seconds` from now: the local clock
// then goes back an hour, as it does once a year in much of the world.
std::string ZoneWhereSummerTimeEndsIn(int seconds) {
  // The end is given in summer time, an hour ahead of UTC here.
  const std::time_t end = std::time(nullptr) + seconds + 3600;
  std::tm at{};
  gmtime_r(&end, &at);
  char zone[64];
  std::snprintf(zone, sizeof zone, "STD0DST-1,0/0,%d/%02d:%02d:%02d", at.tm_yday, at.tm_hour,
                at.tm_min, at.tm_sec);
  return zone;
}

}  // namespace

// The receiver falls silent with a fix, and then the local clock goes back
// an hour: the fix still ages, and turns stale after 20 s, not after an hour.
TEST(BeaconFaultClockTest, AFixAgesThroughTheEndOfSummerTime) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(),
                        .Program = BeaconPrograms().back(),
                        .Environment = {{"TZ", ZoneWhereSummerTimeEndsIn(3)}}});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  TestClient client;
  ASSERT_TRUE(client.Connect(beacon.Port()));
  {
    ReceiverFeeder feeder(pty.Master(), 100, GgaSentence);
    ASSERT_TRUE(WaitUntil(
        [&] { return client.WaitForLines(3, 0) && client.Lines().back().substr(0, 4) == "200,"; }));
  }
  EXPECT_TRUE(WaitUntil(
      [&] { return client.WaitForLines(4, 0) && client.Lines().back().substr(0, 4) == "250,"; },
      30000))
      << client.Lines().back();
}

class BeaconFaultFullDiskTest : public testing::TestWithParam<std::filesystem::path> {
 protected:
  static constexpr long kDiskSpace = 8192;

  void SetUp() override {
    PseudoTerminal pty;
    BeaconProcess beacon({.PortName = pty.SlavePath(),
                          .Debug = true,
                          .FileSizeLimit = kDiskSpace,
                          .Program = GetParam()});
    ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
    TestClient client;
    ASSERT_TRUE(client.Connect(beacon.Port()));

    ReceiverFeeder feeder(pty.Master(), 20, GgaSentence);
    const auto log = beacon.Dir() / "debug.log";
    auto logSize = [&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(log, ec);
      return ec ? 0 : size;
    };
    EXPECT_TRUE(WaitUntil([&] { return logSize() > kDiskSpace - 200; }, 5000));
    SleepFor(3000);
    const std::size_t linesBefore = client.Lines().size();
    LinesWentOn = client.WaitForLines(linesBefore + 5, 3000);
    feeder.Stop();
    LogSize = logSize();

    TestClient late;
    LateGreeting = late.Connect(beacon.Port()) && late.WaitForLines(2) ? late.Lines()[0] : "";
    ExitCode = beacon.Terminate();
    client.WaitForClose();
    Goodbyes =
        CountOf(client.Received(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.\r\n");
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

TEST_P(BeaconFaultFullDiskTest, ReportsTheFailureAndGoesOnServing) {
  EXPECT_LE(LogSize, static_cast<std::uintmax_t>(kDiskSpace));
  EXPECT_GE(Reports(), 1u) << "the failing log was not reported";
  EXPECT_NE(Errors.find("debug.log"), std::string::npos) << Errors;
  EXPECT_TRUE(LinesWentOn);
  EXPECT_EQ(LateGreeting, "102 Posicast " POSICAST_VERSION "   ready.");
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Goodbyes, 1u);
}

// Every record fails, about ten a second with a receiver attached; standard
// error must not fill with copies of one message: the failure once, and its
// repeats counted in one line when the beacon ends.
TEST_P(BeaconFaultFullDiskTest, ReportsTheFailureOnceAndCountsItsRepeats) {
  EXPECT_EQ(Reports(), 2u) << "reports piled up:\n" << Errors.substr(0, 1000);
  const std::size_t firstEnd = Errors.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string first = Errors.substr(0, firstEnd);
  EXPECT_EQ(Errors.compare(firstEnd + 1, first.size() + 11, first + " (repeated "), 0) << Errors;
}

INSTANTIATE_TEST_SUITE_P(ServiceBeacon, BeaconFaultFullDiskTest,
                         testing::Values(ServiceBeaconProgram()), ProgramName);

namespace {

namespace fs = std::filesystem;

// The time field of the last status line a client received.
std::string LastStatusTime(const TestClient& client) {
  const auto lines = client.Lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (IsStatusLine(*it)) return it->substr(4, 6);
  return "";
}

// What GgaSentence(n) carries as its time.
std::string GgaTime(long n) {
  return GgaSentence(n).substr(7, 6);
}

// Reports of the debug log on standard error, without counts of repeats.
std::size_t LogReports(const std::string& errors) {
  std::size_t n = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = errors.substr(start, end - start);
    n += line.find("debug.log") != std::string::npos && line.find("(repeated") == std::string::npos;
  }
  return n;
}

struct LogFault {
  const char* name;
  const char* reason;
  // Run as nobody when root, so that the permission counts.
  bool unprivileged;
  std::function<void(const fs::path& log)> breakIt;
  std::function<void(const fs::path& log)> mendIt;
};

const LogFault kLogFaults[] = {
    {"disk full", "No space left on device", false,
     [](const fs::path& log) {
       fs::rename(log, log.string() + ".kept");
       fs::create_symlink("/dev/full", log);
     },
     [](const fs::path& log) {
       fs::remove(log);
       fs::rename(log.string() + ".kept", log);
     }},
    {"file made read-only", "Permission denied", true,
     [](const fs::path& log) {
       fs::permissions(log, fs::perms::owner_write, fs::perm_options::remove);
     },
     [](const fs::path& log) {
       fs::permissions(log, fs::perms::owner_write, fs::perm_options::add);
     }},
};

class BeaconFaultDebugLogOutageTest : public testing::TestWithParam<fs::path> {};

}  // namespace

// The debug log fails while a receiver sends a fix every 20 ms, works again,
// and fails again: each outage is reported once, and through all of it the
// fixes are decoded and sent as they come.
TEST_P(BeaconFaultDebugLogOutageTest, EachOutageIsReportedOnceAndTheFixGoesOn) {
  for (const LogFault& fault : kLogFaults) {
    SCOPED_TRACE(fault.name);
    PseudoTerminal pty;
    BeaconProcess beacon({.PortName = pty.SlavePath(),
                          .Debug = true,
                          .Program = GetParam(),
                          .Unprivileged = fault.unprivileged,
                          .Prepare = [&pty](const fs::path& dir) {
                            // The directory and the receiver are nobody's
                            // when the beacon runs as nobody.
                            for (const std::string& path : {dir.string(), pty.SlavePath()})
                              if (geteuid() == 0 && chown(path.c_str(), kNobody, kNogroup) != 0)
                                ADD_FAILURE() << "chown " << path;
                          }});
    ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
    const fs::path log = beacon.Dir() / "debug.log";
    TestClient client;
    ASSERT_TRUE(client.Connect(beacon.Port()));
    auto feeder = std::make_unique<ReceiverFeeder>(pty.Master(), 20, GgaSentence);
    auto logged = [&] { return ReadFileText(log).size(); };
    ASSERT_TRUE(WaitUntil([&] { return logged() > 2000; }, 5000));

    fault.breakIt(log);
    SleepFor(1000);
    feeder->Stop();
    const long sentences = feeder->Written() / static_cast<long>(GgaSentence(0).size());
    EXPECT_EQ(LogReports(beacon.Stderr()), 1u) << beacon.Stderr();
    EXPECT_NE(beacon.Stderr().find(std::string("debug.log: ") + fault.reason), std::string::npos)
        << beacon.Stderr();
    // Every fix decoded: the last line sent carries the last sentence written.
    EXPECT_TRUE(WaitUntil(
        [&] {
          client.Poll();
          return LastStatusTime(client) == GgaTime(sentences - 1);
        },
        3000))
        << LastStatusTime(client) << " sent, " << GgaTime(sentences - 1) << " written last";

    fault.mendIt(log);
    feeder = std::make_unique<ReceiverFeeder>(pty.Master(), 20, GgaSentence);
    const auto before = logged();
    EXPECT_TRUE(WaitUntil([&] { return logged() > before + 500; }, 5000)) << "no record after";
    fault.breakIt(log);
    EXPECT_TRUE(WaitUntil([&] { return LogReports(beacon.Stderr()) == 2; }, 5000))
        << beacon.Stderr();
    feeder.reset();
    fault.mendIt(log);
    EXPECT_EQ(beacon.Terminate(), 0);
    client.WaitForClose();
    EXPECT_EQ(client.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.");
  }
}

INSTANTIATE_TEST_SUITE_P(ServiceBeacon, BeaconFaultDebugLogOutageTest,
                         testing::Values(ServiceBeaconProgram()), ProgramName);
