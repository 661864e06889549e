// The real beacon under load: a full house with a storm of refused
// connections, many short-lived clients, a client that never reads and one
// that sends rubbish.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BeaconProcess.h"
#include "support/TestSupport.h"

namespace {

const std::vector<std::string> kRefusal = {
    "150 Posicast " POSICAST_VERSION "   by tovak not ready.",
    "150 Maximum number of connections reached. Goodbye.",
    "150 Posicast " POSICAST_VERSION "   by tovak connection closed."};

std::string Greeting(int code) {
  return std::to_string(code) + " Posicast " POSICAST_VERSION "   ready.";
}

std::vector<std::string> StatusLines(const TestClient& client) {
  std::vector<std::string> out;
  for (const std::string& line : client.Lines())
    if (IsStatusLine(line)) out.push_back(line);
  return out;
}

bool EndsWith(const std::vector<std::string>& all, const std::vector<std::string>& tail) {
  return tail.size() <= all.size() &&
         std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
}

// Polls the clients until the one watched holds `count` status lines.
bool WaitForStatusLines(const std::vector<TestClient*>& clients, const TestClient& watched,
                        std::size_t count) {
  return WaitUntil(
      [&] {
        for (TestClient* c : clients) c->Poll();
        return StatusLines(watched).size() >= count;
      },
      10000);
}

// Stops the feeder and waits until every client has the status line of the
// last fix it wrote: nothing is on its way any more.
bool StopAndWaitForTheLastFix(ReceiverFeeder& feeder, const std::vector<TestClient*>& clients) {
  feeder.Stop();
  const long last = feeder.Written() / static_cast<long>(GgaSentence(0).size()) - 1;
  const std::string time = "," + GgaSentence(last).substr(7, 6) + ",";
  return WaitUntil(
      [&] {
        for (TestClient* c : clients) {
          c->Poll();
          const auto lines = StatusLines(*c);
          if (lines.empty() || lines.back().find(time) == std::string::npos) return false;
        }
        return true;
      },
      10000);
}

// The kind of growth the beacon's buffers may cause; AddressSanitizer keeps
// freed memory aside, so an instrumented beacon gets more room.
long RssAllowanceKb() {
#if defined(__SANITIZE_ADDRESS__)
  return 96 * 1024;
#else
  return 16 * 1024;
#endif
}

}  // namespace

// Both beacon executables: posicast without a display, and posicast-headless.
class BeaconLoadTest : public testing::TestWithParam<std::filesystem::path> {};
INSTANTIATE_TEST_SUITE_P(ServiceBeacon, BeaconLoadTest, testing::Values(ServiceBeaconProgram()),
                         ProgramName);

TEST_P(BeaconLoadTest, TenHeldClientsKeepTheirLinesWhileTwoHundredMoreAreRefused) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();

  std::array<TestClient, 10> held;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(held[i].Connect(beacon.Port()));
    ASSERT_TRUE(held[i].WaitForLines(2)) << i;
    EXPECT_EQ(held[i].Lines()[0], Greeting(101 + i));
  }

  // A fix every 20 ms keeps status lines coming after every polled batch.
  ReceiverFeeder feeder(pty.Master(), 20, GgaSentence);
  // Waves of five, each answered before the next starts.
  int refused = 0;
  for (int wave = 0; wave < 40; ++wave) {
    std::array<TestClient, 5> storm;
    for (auto& c : storm) ASSERT_TRUE(c.StartConnect(beacon.Port()));
    for (auto& c : storm) {
      EXPECT_TRUE(c.FinishConnect(10000));
      EXPECT_TRUE(c.WaitForClose(10000));
      EXPECT_EQ(c.Lines(), kRefusal);
      refused += c.Lines() == kRefusal;
    }
    for (auto& c : held) c.Poll();
    ASSERT_TRUE(beacon.Running()) << "wave " << wave << ", exit code " << beacon.Terminate() << "\n"
                                  << beacon.Stderr();
  }
  EXPECT_EQ(refused, 200);
  std::vector<TestClient*> all;
  for (auto& c : held) all.push_back(&c);
  EXPECT_TRUE(WaitForStatusLines(all, held[9], 5));
  EXPECT_TRUE(StopAndWaitForTheLastFix(feeder, all));

  // Every held client got every status line since the last one joined.
  for (auto& c : held) EXPECT_TRUE(c.Poll()) << "a held client was dropped";
  const auto lastJoined = StatusLines(held[9]);
  EXPECT_GE(lastJoined.size(), 5u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(EndsWith(StatusLines(held[i]), lastJoined)) << i;

  // Still full: one more is refused; after one leaves, its slot is taken.
  TestClient extra;
  ASSERT_TRUE(extra.Connect(beacon.Port()));
  EXPECT_TRUE(extra.WaitForClose());
  EXPECT_EQ(extra.Lines(), kRefusal);
  held[3].Close();
  // Refused until the beacon has seen the close.
  ASSERT_TRUE(WaitUntil([&] {
    if (!extra.Connect(beacon.Port()) || !extra.WaitForLines(2)) return false;
    if (extra.Lines()[0] == Greeting(110)) return true;
    extra.WaitForClose();
    return false;
  })) << extra.Received();

  // A shutdown says goodbye to every one of them.
  EXPECT_EQ(beacon.Terminate(), 0) << beacon.Stderr();
  for (int i = 0; i < 10; ++i) {
    TestClient& c = i == 3 ? extra : held[i];
    c.WaitForClose();
    ASSERT_FALSE(c.Lines().empty());
    EXPECT_EQ(c.Lines().back(), "199 Posicast " POSICAST_VERSION "   closing. Good bye.") << i;
  }
}

TEST_P(BeaconLoadTest, AThousandShortConnectionsLeaveNoDescriptorBehind) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(beacon.Pid(), pty.SlavePath()); }));
  const int fdsBefore = OpenFdCount(beacon.Pid());

  for (int i = 0; i < 1000; ++i) {
    TestClient c;
    ASSERT_TRUE(c.Connect(beacon.Port())) << i;
    // Some read their greeting, some leave at once; some reset, some close.
    if (i % 3 == 0) {
      EXPECT_TRUE(c.WaitForLines(2)) << i;
    }
    c.Close(i % 2 == 0);
  }

  EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(beacon.Pid()) <= fdsBefore; }, 5000))
      << OpenFdCount(beacon.Pid()) << " descriptors, " << fdsBefore << " before";
  TestClient fresh;
  ASSERT_TRUE(fresh.Connect(beacon.Port()));
  ASSERT_TRUE(fresh.WaitForLines(2));
  EXPECT_EQ(fresh.Lines()[0], Greeting(101));
  EXPECT_TRUE(beacon.Running());
}

TEST_P(BeaconLoadTest, AClientThatNeverReadsNeitherGrowsMemoryNorHoldsUpTheOthers) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .RawMode = true, .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();

  TestClient stalled, reader;
  ASSERT_TRUE(stalled.Connect(beacon.Port(), 2048));
  ASSERT_TRUE(reader.Connect(beacon.Port()));
  ASSERT_TRUE(reader.WaitForLines(2));
  ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(beacon.Pid(), pty.SlavePath()); }));
  const long rssBefore = VmRssKb(beacon.Pid());

  // Short numbered sentences as fast as the pty takes them: the beacon
  // relays each as its own line.
  auto sentence = [](long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "$GPTXT,%08ld*00\r\n", n);
    return std::string(buf);
  };
  ReceiverFeeder feeder(pty.Master(), 0, sentence);
  // The reader reads as a live client does, at once; a reader that looks
  // only now and then falls a mebibyte behind at this pace and is cut off.
  long rssMax = rssBefore;
  for (int i = 0; i < 500; ++i) {
    SleepFor(10);
    reader.Poll();
    if (i % 20 == 0) rssMax = std::max(rssMax, VmRssKb(beacon.Pid()));
  }
  feeder.Stop();
  const long written = feeder.Written();

  // The reader gets every sentence, in order, and soon after the last.
  const long sentences = written / static_cast<long>(sentence(0).size());
  EXPECT_TRUE(WaitUntil(
      [&] {
        reader.Poll();
        return static_cast<long>(reader.Lines().size()) >= 2 + sentences;
      },
      3000))
      << reader.Lines().size() << " lines for " << sentences << " sentences"
      << (reader.PeerClosed() ? ", reader cut off" : "");
  const auto lines = reader.Lines();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "$GPTXT,%08ld*00\r", static_cast<long>(i - 2));
    ASSERT_EQ(lines[i], expected) << "line " << i;
  }
  EXPECT_LT(rssMax - rssBefore, RssAllowanceKb()) << "VmRSS " << rssBefore << " kB before";
  // The stalled client stays while what waits for it is within the 1 MiB
  // bound (at a polling beacon's pace the kernel's buffers take it all); a
  // beacon that relays faster cuts it off past the bound.
  const std::size_t forStalled = static_cast<std::size_t>(sentences) * (sentence(0).size() + 1);
  if (forStalled < 1024 * 1024) {
    EXPECT_TRUE(stalled.Poll());
  }
  std::printf("relayed %ld sentences (%ld bytes); VmRSS %ld -> max %ld kB\n", sentences, written,
              rssBefore, rssMax);
}

TEST_P(BeaconLoadTest, RubbishFromAClientChangesNothingThatClientsReceive) {
  PseudoTerminal pty;
  BeaconProcess beacon({.PortName = pty.SlavePath(), .Program = GetParam()});
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  ReceiverFeeder feeder(pty.Master(), 50, GgaSentence);

  TestClient quiet, noisy;
  ASSERT_TRUE(quiet.Connect(beacon.Port()));
  ASSERT_TRUE(quiet.WaitForLines(2));
  ASSERT_TRUE(noisy.Connect(beacon.Port()));
  ASSERT_TRUE(noisy.WaitForLines(2));

  // Four megabytes of every byte value, line ends and NULs included.
  std::mt19937 random(7);
  std::string rubbish(64 * 1024, '\0');
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent < 4u * 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
    for (char& c : rubbish) c = static_cast<char>(random());
    std::size_t done = 0;
    while (done < rubbish.size() && std::chrono::steady_clock::now() < deadline) {
      const std::size_t n = noisy.SendSome(rubbish.substr(done));
      done += n;
      if (n == 0) SleepFor(1);
      noisy.Poll();
      quiet.Poll();
    }
    sent += done;
  }
  EXPECT_GE(sent, 4u * 1024 * 1024);
  EXPECT_TRUE(WaitForStatusLines({&quiet, &noisy}, noisy, 5));
  EXPECT_TRUE(StopAndWaitForTheLastFix(feeder, {&quiet, &noisy}));

  ASSERT_TRUE(noisy.Poll()) << "the noisy client was dropped";
  ASSERT_TRUE(quiet.Poll());
  EXPECT_EQ(noisy.Lines()[0], Greeting(102));
  // Nothing but the greeting and status lines, and the noisy client gets
  // the same status lines as the quiet one since it joined.
  for (const auto* c : {&quiet, &noisy}) {
    const auto lines = c->Lines();
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(IsStatusLine(lines[i])) << lines[i];
  }
  const auto noisyStatus = StatusLines(noisy);
  EXPECT_GE(noisyStatus.size(), 5u);
  EXPECT_TRUE(EndsWith(StatusLines(quiet), noisyStatus));
}
