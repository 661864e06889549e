// The lines that end a connection (refusal, goodbye) as clients built on an
// event loop see them: a non-blocking connect, a wait for writability, a
// look at how the connect went, then the lines and an orderly close. Run
// against both beacon executables.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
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
const std::string kGoodbye = "199 Posicast " POSICAST_VERSION "   closing. Good bye.";
// What every greeting's first line ends with, whatever its code.
const std::string kReady = " Posicast " POSICAST_VERSION "   ready.";

std::string RefusalText() {
  std::string text;
  for (const std::string& line : kRefusal) text += line + "\r\n";
  return text;
}

bool IsGreeting(const std::vector<std::string>& lines) {
  return lines.size() >= 2 && lines[0].size() == 3 + kReady.size() &&
         lines[0].substr(3) == kReady &&
         lines[1].rfind(lines[0].substr(0, 3) + " Format is:", 0) == 0;
}

// Everything a client got from connect to close, as one text for messages.
std::string Story(const TestClient& c) {
  std::string text = "connect error " + std::to_string(c.ConnectError()) +
                     (c.WasReset()     ? ", reset"
                      : c.PeerClosed() ? ", closed"
                                       : ", open") +
                     ":";
  for (const std::string& line : c.Lines()) text += " [" + line + "]";
  return text;
}

// Received without being read: the beacon has taken the connection.
bool Readable(const TestClient& c, int timeoutMs) {
  pollfd p{c.Fd(), POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

class BeaconCloseTest : public testing::TestWithParam<std::filesystem::path> {
 protected:
  BeaconOptions Options() const { return {.Program = GetParam()}; }

  // Ten clients take every slot.
  void FillTheSlots(BeaconProcess& beacon) {
    for (auto& client : Held) {
      ASSERT_TRUE(client.Connect(beacon.Port()));
      ASSERT_TRUE(client.WaitForLines(2));
    }
  }

  std::array<TestClient, 10> Held;
};

}  // namespace

// A client that polls for writability at once, and one that comes back to
// its connect a moment later (busy elsewhere, as event loops are): both
// must find a connection made, the three lines, then the end of the data.
TEST_P(BeaconCloseTest, RefusalReachesEveryNonBlockingClient) {
  BeaconProcess beacon(Options());
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  FillTheSlots(beacon);

  int complete = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    TestClient c;
    ASSERT_TRUE(c.StartConnect(beacon.Port()));
    if (attempt % 2 == 1) SleepFor(20);
    c.FinishConnect();
    c.WaitForClose();
    const bool whole =
        c.ConnectError() == 0 && c.Received() == RefusalText() && c.PeerClosed() && !c.WasReset();
    EXPECT_TRUE(whole) << "attempt " << attempt << ": " << Story(c);
    complete += whole;
  }
  EXPECT_EQ(complete, 100);
  for (auto& c : Held) EXPECT_TRUE(c.Poll()) << "a held client was dropped";
}

// gpsd's clients start with a command; what a refused client sends must
// not turn its close into a reset.
TEST_P(BeaconCloseTest, ARefusedClientThatTalksStillGetsTheLinesAndAnOrderlyClose) {
  BeaconProcess beacon(Options());
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  FillTheSlots(beacon);
  for (int attempt = 0; attempt < 20; ++attempt) {
    TestClient c;
    ASSERT_TRUE(c.StartConnect(beacon.Port()));
    c.FinishConnect();
    c.SendSome("?WATCH={\"enable\":true,\"json\":true}\r\n" + std::string(attempt * 100, 'x'));
    SleepFor(attempt % 2 == 0 ? 0 : 20);
    c.WaitForClose();
    EXPECT_EQ(c.ConnectError(), 0) << attempt;
    EXPECT_EQ(c.Lines(), kRefusal) << attempt;
    EXPECT_FALSE(c.WasReset()) << "attempt " << attempt << ": " << Story(c);
  }
}

// Ten clients that have just connected, their greeting not yet read and
// their connect not yet looked at, when the beacon is told to stop.
TEST_P(BeaconCloseTest, GoodbyeReachesEveryNonBlockingClient) {
  int complete = 0;
  for (int round = 0; round < 10; ++round) {
    BeaconProcess beacon(Options());
    ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
    std::array<TestClient, 10> clients;
    for (auto& c : clients) {
      ASSERT_TRUE(c.StartConnect(beacon.Port()));
      ASSERT_TRUE(Readable(c, 5000)) << "no greeting";
    }
    ASSERT_EQ(beacon.Terminate(), 0) << beacon.Stderr();
    for (auto& c : clients) {
      c.FinishConnect();
      c.WaitForClose();
      const auto lines = c.Lines();
      const bool whole = c.ConnectError() == 0 && lines.size() == 3 && IsGreeting(lines) &&
                         lines[2] == kGoodbye && c.PeerClosed() && !c.WasReset();
      EXPECT_TRUE(whole) << "round " << round << ": " << Story(c);
      complete += whole;
    }
  }
  EXPECT_EQ(complete, 100);
}

// Every connect of a burst on a fresh beacon is answered at once: ten
// greetings, refusals for the rest. A short listen queue would leave some
// in the kernel's retransmission backoff for seconds, or for good.
TEST_P(BeaconCloseTest, BurstOfConnectsIsAnsweredPromptly) {
  BeaconProcess beacon(Options());
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  std::vector<std::unique_ptr<TestClient>> burst;
  for (int i = 0; i < 60; ++i) {
    burst.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(burst.back()->StartConnect(beacon.Port()));
  }
  // Well within the kernel's first retransmission of a SYN (1 s) and the
  // doubled ones after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  auto left = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
  };
  int greeted = 0, refused = 0;
  for (auto& c : burst) {
    c->FinishConnect(std::max(left(), 0));
    c->WaitForLines(2, std::max(left(), 0));
    if (IsGreeting(c->Lines())) {
      ++greeted;
    } else {
      c->WaitForClose(std::max(left(), 0));
      EXPECT_EQ(c->Lines(), kRefusal) << Story(*c);
      refused += c->Lines() == kRefusal && c->PeerClosed();
    }
  }
  EXPECT_EQ(greeted, 10);
  EXPECT_EQ(refused, 50);
}

// Refused clients that neither read nor close: the beacon keeps a bounded
// number of them open while they drain, and lets all go after the grace.
TEST_P(BeaconCloseTest, RefusedClientsThatStayHoldABoundedNumberOfSockets) {
  BeaconProcess beacon(Options());
  ASSERT_TRUE(beacon.Listening()) << beacon.Stderr();
  FillTheSlots(beacon);
  SleepFor(200);
  const int base = OpenFdCount(beacon.Pid());

  std::array<TestClient, 60> flood;
  int held = base;
  for (auto& c : flood) {
    ASSERT_TRUE(c.Connect(beacon.Port()));
    ASSERT_TRUE(Readable(c, 5000));
    held = std::max(held, OpenFdCount(beacon.Pid()));
  }
  EXPECT_GT(held, base) << "nothing drains";
  // Those past the bound were closed without waiting.
  EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(beacon.Pid()) <= base + 32; }, 1000));
  EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(beacon.Pid()) <= base; }, 6000))
      << OpenFdCount(beacon.Pid()) << " descriptors, " << base << " before the flood";
  for (auto& c : flood) {
    c.WaitForClose();
    EXPECT_EQ(c.Lines(), kRefusal);
    EXPECT_FALSE(c.WasReset()) << Story(c);
  }
  for (auto& c : Held) EXPECT_TRUE(c.Poll()) << "a held client was dropped";
  std::printf("%d descriptors before the flood, %d during it\n", base, held);
}

INSTANTIATE_TEST_SUITE_P(ServiceBeacon, BeaconCloseTest, testing::Values(ServiceBeaconProgram()),
                         ProgramName);
