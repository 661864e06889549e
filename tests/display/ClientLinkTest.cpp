// The line framing and the watchdog against a scripted socket, where the
// exact cut of the reads must be forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/ClientLink.h"
#include "support/TestSupport.h"

using namespace interfaces;
using namespace posiview;

namespace {

// Each entry of Reads is one portion of incoming bytes. Receive hands out at most the size asked
// for and leaves the rest at the front for the next call; "<error>" yields -1 once, and an empty
// queue yields 0. State_ changes only when a test sets it, so Connect alone leaves the link seeing
// the old state.
class ScriptedConnection final : public ClientConnection {
 public:
  SocketState State() const override { return State_; }
  void SetAddr(const std::string& addr) override { Addr = addr; }
  void SetPort(const std::string& port) override { Port = port; }
  void Connect() override {
    ++Connects;
    if (ThrowOnConnect) throw std::runtime_error("Cannot resolve host");
  }
  int Receive(char* buffer, int size) override {
    if (Reads.empty()) return 0;
    std::string& next = Reads.front();
    if (next == "<error>") {
      Reads.pop_front();
      return -1;
    }
    const int count = std::min(size, static_cast<int>(next.size()));
    std::copy_n(next.data(), count, buffer);
    next.erase(0, static_cast<std::size_t>(count));
    if (next.empty()) Reads.pop_front();
    return count;
  }

  SocketState State_ = SocketState::Closed;
  std::deque<std::string> Reads;
  std::string Addr;
  std::string Port;
  int Connects = 0;
  bool ThrowOnConnect = false;
};

class ClientLinkTest : public testing::Test {
 protected:
  ClientLinkTest() {
    Link.OnLine = [this](const std::string& line) { Lines.push_back(line); };
    Link.OnStateText = [this](const std::string& text) { States.push_back(text); };
  }
  // One data notification for each read.
  void Deliver(std::initializer_list<std::string> reads) {
    for (const std::string& read : reads) {
      Connection.Reads.push_back(read);
      Link.ReadAvailable();
    }
  }

  // Connection and Clock come before Link because Link is initialised with them and members are
  // built in order of declaration.
  ScriptedConnection Connection;
  FakeClock Clock;
  ClientLink Link{Connection, Clock};
  std::vector<std::string> Lines;
  std::vector<std::string> States;
};

TEST_F(ClientLinkTest, CutsLinesOnlyAtCrLf) {
  using LineList = std::vector<std::string>;
  const struct {
    // The row with an embedded NUL gives its length, as a string built from the bare literal would
    // stop at "a".
    std::vector<std::string> Reads;
    LineList Expected;
    std::string Pending;
  } cases[] = {
      {{"a\r\nb\r\nc"}, {"a", "b"}, "c"},
      {{"a\r", "\nb"}, {"a"}, "b"},
      {{"lone\rcr\nlf\r\n"}, {"lone\rcr\nlf"}, ""},
      {{"$GPGGA*47\r\r\n"}, {"$GPGGA*47\r"}, ""},
      {{"\r\n\r\n"}, {"", ""}, ""},
      {{std::string("a\0b\r\n", 5)}, {std::string("a\0b", 3)}, ""},
      // A read that fails or finds the peer gone leaves the pending text alone.
      {{"par", "<error>", "tial\r\n"}, {"partial"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Reads));
    Lines.clear();
    // The link is shared by the rows. The "c" left by the first one would otherwise turn the next
    // line "a" into "ca".
    Link.PendingData.clear();
    for (const std::string& read : c.Reads) Deliver({read});
    Link.ReadAvailable();  // nothing waiting: Receive gives 0
    EXPECT_EQ(Lines, c.Expected);
    EXPECT_EQ(Link.PendingData, c.Pending);
  }
}

TEST_F(ClientLinkTest, TakesAtMost2048BytesPerNotification) {
  const std::string line(3000, 'x');
  // 3002 bytes wait. The first notification takes 2048 of them, all x, and the second the
  // remaining 954, which bring the CR LF.
  Connection.Reads.push_back(line + "\r\n");
  Link.ReadAvailable();
  EXPECT_TRUE(Lines.empty());
  EXPECT_EQ(Link.PendingData.size(), 2048u);
  Link.ReadAvailable();
  EXPECT_EQ(Lines, std::vector<std::string>{line});
}

TEST_F(ClientLinkTest, EndlessTextWithoutCrLfIsDroppedButATrailingCrKept) {
  const std::string chunk(2048, 'x');
  // 32 chunks of 2048 bytes make 65536, exactly the limit, and are still kept; one byte more drops
  // the lot.
  for (int i = 0; i < 32; ++i) Deliver({chunk});
  EXPECT_EQ(Link.PendingData.size(), ClientLink::kPendingLimit);
  Deliver({"x"});
  EXPECT_EQ(Link.PendingData, "");

  for (int i = 0; i < 32; ++i) Deliver({chunk});
  // The CR also goes past the limit but survives, since it may be half of a line end. The LF that
  // follows then closes an empty line; had the CR been dropped too, the LF would stick to the
  // front of "200,next".
  Deliver({"\r"});
  EXPECT_EQ(Link.PendingData, "\r");
  Deliver({"\n200,next\r\n"});
  EXPECT_EQ(Lines, (std::vector<std::string>{"", "200,next"}));
}

TEST_F(ClientLinkTest, LastLineTimeTakenAfterEachLine) {
  // The handler moves the clock by 5 ms, which shows when the time is taken. "a" sees none and
  // ends at 105, "b" sees 105 and ends at 110, and the unfinished "c" changes nothing.
  Link.OnLine = [this](const std::string& line) {
    Lines.push_back(line + "@" +
                    (Link.LastLineTime ? std::to_string(MsAt(*Link.LastLineTime)) : "-"));
    Clock.AdvanceMs(5);
  };
  Clock.SetSteady(At(100));
  Deliver({"a\r\nb\r\nc"});
  EXPECT_EQ(Lines, (std::vector<std::string>{"a@-", "b@105"}));
  EXPECT_EQ(Link.LastLineTime, At(110));
}

// Silence is measured from the connection too: a beacon that accepts and
// never speaks times out; before any connection nothing can.
TEST_F(ClientLinkTest, SilenceCountsFromTheConnection) {
  // The clear makes the comparison exact: a tick counts as a timeout only if "timeout" is the one
  // text it produced.
  const auto timeoutAt = [&](long long ms) {
    States.clear();
    Clock.SetSteady(At(ms));
    Link.CheckConnection();
    return States == std::vector<std::string>{"timeout"};
  };
  Connection.State_ = SocketState::Connecting;  // no new attempt on the ticks
  EXPECT_FALSE(timeoutAt(900000));

  Clock.SetSteady(At(1000000));
  // Connected at 1000000, so the limit of 10000 ms must be exceeded, not just reached.
  Link.ConnectionStateChanged(SocketState::Connecting, SocketState::Connected);
  EXPECT_FALSE(timeoutAt(1010000));
  EXPECT_TRUE(timeoutAt(1010001));

  // The clock still stands at 1010001 here, so the count starts again from that moment.
  Deliver({"200,1\r\n"});
  EXPECT_FALSE(timeoutAt(1020001));
  EXPECT_TRUE(timeoutAt(1020002));
}

TEST_F(ClientLinkTest, StateTexts) {
  using enum SocketState;
  for (SocketState s : {Opened, Connecting, Connected, Closed})
    Link.ConnectionStateChanged(Closed, s);
  EXPECT_EQ(States, (std::vector<std::string>{"port opened", "trying connection", "connected",
                                              "connection closed"}));
}

TEST_F(ClientLinkTest, WatchdogCountsTheTickWhenTheAttemptThrows) {
  Connection.ThrowOnConnect = true;
  Link.Address = "nowhere";
  Link.Port = "2947";
  // Attempts fall on ticks 0, 10 and 20. If a throwing attempt left the count alone, it would stay
  // at 0 and the next tick would try again at once.
  for (int tick = 0; tick < 21; ++tick) {
    if (tick % 10 == 0)
      EXPECT_THROW(Link.CheckConnection(), std::runtime_error) << tick;
    else
      EXPECT_NO_THROW(Link.CheckConnection()) << tick;
  }
  EXPECT_EQ(Connection.Connects, 3);
  EXPECT_EQ(Link.WatchDogCount, 21u);
  EXPECT_EQ(Connection.Addr, "nowhere");
  EXPECT_EQ(Connection.Port, "2947");
}

TEST_F(ClientLinkTest, OpenGpsOnlyWhenClosed) {
  // An attempt already under way must not be started a second time.
  Connection.State_ = SocketState::Connecting;
  Link.Connect();
  EXPECT_EQ(Connection.Connects, 0);
}

}  // namespace
