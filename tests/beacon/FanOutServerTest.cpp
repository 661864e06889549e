// The server of every port on fake sockets, where a session's verdict or a
// connection lost in mid-send can be forced: what the main port and the
// outputs do on real sockets is in BeaconServerTest and WebPortTest.
#include "beacon/server/FanOutServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/FakeSockets.h"

using namespace posicast;

namespace {

// Answers each input; "bye" ends the session, "junk" breaks its rules.
struct AnsweringSession {
  std::string Greeting() { return "hello\n"; }
  std::string Receive(std::string_view data) {
    Done = data == "bye";
    Broke = data == "junk";
    return "got " + std::string(data) + "\n";
  }
  bool CutOff() const { return Broke; }
  bool Finished() const { return Done; }

  bool Done = false;
  bool Broke = false;
};

// One client at most: the next one is refused.
struct ServerRig : FanOutEvents {
  ServerRig() { Server.SetEvents(this); }
  void ConnectionRecord(const std::string& kind, const std::string&) override {
    Records.push_back(kind);
  }

  FakeListeningSocket Listener;
  std::vector<std::string> Records;
  SessionServer<AnsweringSession> Server{Listener, 1,
                                         [] { return std::make_unique<AnsweringSession>(); }};
};

TEST(FanOutServerTest, TheSessionDecidesWhetherItsClientStaysIsClosedOrCutOff) {
  struct Case {
    std::string Input;
    bool Aborted;
    bool Closing;  // closed gracefully, still holding its slot
  };
  for (const Case& c :
       {Case{"hi", false, false}, Case{"bye", false, true}, Case{"junk", true, false}}) {
    SCOPED_TRACE(c.Input);
    ServerRig rig;
    FakeClientSocket& client = rig.Listener.Connect();
    client.OnDataReceived(client, c.Input);
    EXPECT_EQ(client.Sent, "hello\ngot " + c.Input + "\n");
    EXPECT_EQ(client.Aborted, c.Aborted);
    EXPECT_EQ(client.ClosedWithGraceMs, c.Closing ? rig.Server.CloseGraceMs : -1);
    EXPECT_EQ(rig.Server.ClientCount(), c.Aborted ? 0 : 1);
    if (!c.Aborted) client.PeerCloses();
    EXPECT_EQ(rig.Server.ClientCount(), 0);
    EXPECT_EQ(rig.Records, (std::vector<std::string>{"Accept", "Disconnect"}));

    // Its slot and its session are the next client's.
    FakeClientSocket& next = rig.Listener.Connect();
    EXPECT_EQ(rig.Server.ClientSlot(0), &next);
    next.OnDataReceived(next, "hi");
    EXPECT_EQ(next.Sent, "hello\ngot hi\n");
  }
}

// Only a refusal that has something to deliver waits for its client.
TEST(FanOutServerTest, RefusedConnectionDrainsOnlyWithARefusalToDeliver) {
  struct Case {
    const char* Name;
    std::string Refusal;
    bool LostInTheSend;
    std::size_t Draining;
  };
  for (const Case& c : {Case{"refusal", "busy\n", false, 1}, Case{"silent", "", false, 0},
                        Case{"lost", "busy\n", true, 0}}) {
    SCOPED_TRACE(c.Name);
    ServerRig rig;
    rig.Server.Refusal = c.Refusal;
    rig.Listener.Connect();
    rig.Listener.NextLosesOnSend = c.LostInTheSend;
    FakeClientSocket& refused = rig.Listener.Connect();
    EXPECT_EQ(refused.Sent, c.Refusal);
    EXPECT_EQ(rig.Server.ClosingCount(), c.Draining);
    EXPECT_EQ(rig.Server.ClientCount(), 1);
    EXPECT_EQ(rig.Records, (std::vector<std::string>{"Accept", "Denied"}));
    if (c.Draining > 0) {
      refused.PeerCloses();
      EXPECT_EQ(rig.Server.ClosingCount(), 0U);
    }
    EXPECT_EQ(rig.Listener.Disposed.size(), 1U);
  }
}

// A flood of resets, then a burst of clients: a full port looks for the
// peers that left before the loop said so, and only then refuses.
TEST(FanOutServerTest, AFullPortRefusesOnlyWhenNoPeerHasLeftUnnoticed) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "the first peer left" : "the first peer is there");
    ServerRig rig;
    rig.Server.Refusal = "busy\n";
    FakeClientSocket& first = rig.Listener.Connect();
    first.Gone = gone;
    FakeClientSocket& newcomer = rig.Listener.Connect();
    EXPECT_EQ(newcomer.Sent, gone ? "hello\n" : "busy\n");
    EXPECT_EQ(rig.Server.ClientSlot(0), gone ? &newcomer : &first);
    EXPECT_EQ(rig.Records, gone ? (std::vector<std::string>{"Accept", "Disconnect", "Accept"})
                                : (std::vector<std::string>{"Accept", "Denied"}));
  }
}

}  // namespace
