// The connection server and the broadcaster together, on loopback.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "BeaconRig.h"
#include "beacon/mainport/BeaconProtocol.h"

using namespace interfaces;
using namespace common;
using namespace platform;
using namespace posicast;

namespace {

// The text after a greeting's three-digit code. Both greeting lines of a client carry the same
// code, 101 for the first connection up to 110 for the tenth.
const std::string kReady = " Posicast " POSICAST_VERSION "   ready.";
const std::string kFormat = " Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00";
// All three lines carry 150, a code no greeting uses, so the first three characters tell a refused
// client from an accepted one.
const std::vector<std::string> kRefusal = {
    "150 Posicast " POSICAST_VERSION "   by tovak not ready.",
    "150 Maximum number of connections reached. Goodbye.",
    "150 Posicast " POSICAST_VERSION "   by tovak connection closed.",
};
const std::string kGoodbye = "199 Posicast " POSICAST_VERSION "   closing. Good bye.";
// The status line of a beacon whose receiver has not delivered anything yet: code 501, a zero time
// and no position.
const std::string kInitialStatus = "501,000000,,,-1,0,,,*42";

// The lines from index from on. A from at or past the end gives an empty vector, since begin() +
// from would then leave the range; callers pass 2 to skip the two greeting lines.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t from) {
  return from >= lines.size() ? std::vector<std::string>{}
                              : std::vector<std::string>(lines.begin() + from, lines.end());
}

// Each test gets a fresh rig that is not started yet, so that it can choose its own arguments and
// INI lines, or set the clock, before Start.
class BeaconServerTest : public ::testing::Test {
 protected:
  BeaconRig Rig;
};

}  // namespace

// Fills the beacon to its limit of ten, then checks that the refusal leaves the ten untouched and
// that a place given up can be used again.
TEST_F(BeaconServerTest, GreetsTenAndRefusesTheEleventh) {
  Rig.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  // Connect returns after the greeting has arrived, so the clients are accepted one after the
  // other and the nth can be expected to see code 100 + n.
  for (int n = 1; n <= 10; ++n) {
    clients.push_back(Rig.Connect());
    const std::string code = std::to_string(100 + n);
    EXPECT_EQ(clients.back()->Lines(), (std::vector<std::string>{code + kReady, code + kFormat}));
  }
  EXPECT_EQ(Rig.Service->ActiveConnections(), 10);

  TestClient refused;
  ASSERT_TRUE(refused.Connect(Rig.Port()));
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_EQ(refused.Lines(), kRefusal);
  EXPECT_EQ(Rig.Service->ActiveConnections(), 10);

  // The broadcast is called directly, without timer or receiver, so what arrives is the initial
  // status line. It must reach all ten as their third line, after the two of the greeting.
  Rig.Service->SendData();
  for (auto& client : clients) {
    EXPECT_TRUE(client->WaitForLines(3));
    EXPECT_EQ(client->Lines().back(), kInitialStatus);
    EXPECT_FALSE(client->PeerClosed());
  }

  // The code counts connections and does not name the slot: with nine left, the newcomer is the
  // tenth and reads 110, although it sits in the freed slot 4.
  clients[4]->Close();
  ASSERT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 9; }));
  auto late = Rig.Connect();
  EXPECT_EQ(late->Lines().front(), "110" + kReady);
  EXPECT_NE(Rig.Service->Server().ClientSlot(4), nullptr);
}

// The lowest numbers show the difference between slot and code: after the second of three clients
// leaves, the next one fills slot 1 but is greeted with 103, as the third active connection.
TEST_F(BeaconServerTest, FreedSlotIsTakenByTheNextClient) {
  Rig.Start();
  auto first = Rig.Connect();
  auto second = Rig.Connect();
  auto third = Rig.Connect();
  second->Close();
  ASSERT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 2; }));
  EXPECT_EQ(Rig.Service->Server().ClientSlot(1), nullptr);

  auto next = Rig.Connect();
  EXPECT_EQ(next->Lines().front(), "103" + kReady);
  EXPECT_NE(Rig.Service->Server().ClientSlot(1), nullptr);
  EXPECT_EQ(Rig.Service->ActiveConnections(), 3);
}

// Connections that may already be closed by the time the beacon accepts them must not keep a slot
// or disturb the client that stays.
TEST_F(BeaconServerTest, ClientThatLeavesAtOnceIsReleased) {
  Rig.Start();
  auto stays = Rig.Connect();
  for (int n = 0; n < 3; ++n) {
    TestClient quick;
    ASSERT_TRUE(quick.Connect(Rig.Port()));
    quick.Close();
  }
  EXPECT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 1; }));
  // The count can be 1 simply because the quick clients have not been accepted yet. Another 50 ms
  // of events lets latecomers come and go before the count is checked again.
  ProcessEventsFor(50);
  EXPECT_EQ(Rig.Service->ActiveConnections(), 1);
}

// Follows one client through the sources of a status line: a timer tick without data, a batch with
// a fix, a batch without a whole sentence, and a tick after the data has gone stale.
TEST_F(BeaconServerTest, StatusLineAfterEveryBatchAndOnEveryTick) {
  Rig.Start();
  auto client = Rig.Connect();
  EXPECT_TRUE(Rig.BeaconTimer.IsActive());
  EXPECT_EQ(Rig.BeaconTimer.Interval(), 2000u);

  Rig.BeaconTimer.Fire();  // silent receiver
  ASSERT_TRUE(client->WaitForLines(3));
  EXPECT_EQ(client->Lines()[2], kInitialStatus);

  // The count of starts is taken just before the batch, because an active timer alone would not
  // show whether the batch restarted it.
  const int startsBefore = Rig.BeaconTimer.Starts;
  Rig.Feed(kGga);
  ASSERT_TRUE(client->WaitForLines(4));
  const std::string fresh = client->Lines()[3];
  // Code 200 marks a current fix, and the time is the one in kGga.
  EXPECT_EQ(fresh.substr(0, 11), "200,123519,") << fresh;
  EXPECT_EQ(fresh.substr(fresh.size() - 4), ",*42");
  EXPECT_EQ(Rig.BeaconTimer.Starts, startsBefore + 1) << "the batch starts a fresh period";
  EXPECT_TRUE(Rig.BeaconTimer.IsActive());

  // The piece has no line end, so nothing new is decoded and the line repeats the last fix word
  // for word.
  Rig.Feed("$GPGSV,partial");  // a batch with no sentence still sends a line
  ASSERT_TRUE(client->WaitForLines(5));
  EXPECT_EQ(client->Lines()[4], fresh);

  // The fake clock stands still until told otherwise, so the data is now exactly 21 seconds old.
  // The next line keeps every value and changes only its code: substr(3) drops the "200" and "250"
  // takes its place.
  Rig.Clock.AdvanceMs(21000);
  Rig.BeaconTimer.Fire();
  ASSERT_TRUE(client->WaitForLines(6));
  EXPECT_EQ(client->Lines()[5], "250" + fresh.substr(3));
}

namespace {

// A client whose send fails for a reason other than a lost connection: the
// one failure a real socket cannot be made to show on demand.
class FailingClient final : public ClientSocket {
 public:
  explicit FailingClient(const bool& failing) : Failing_(failing) {}
  void Send(std::string_view) override {
    if (Failing_) throw SocketError("Send failed: out of buffer space");
  }
  // Reports an empty queue at all times, so the bound on unsent bytes plays no part and the
  // exception from Send is the only trouble the server sees.
  std::size_t BytesQueued() const override { return 0; }
  std::string PeerAddr() const override { return "127.0.0.1"; }
  std::string PeerPort() const override { return "40000"; }
  void Abort() override {}
  void Close(int) override {}

 private:
  // Refers to the listener's flag instead of copying it, so that setting the flag later also
  // affects a client already accepted. The listener must therefore outlive its clients.
  const bool& Failing_;
};

// A listener without a network: Accept hands out a new FailingClient each time it is called, and
// the test announces the connection itself.
class FailingClientListener final : public ListeningSocket {
 public:
  void Listen(const std::string&, const std::string&) override {}
  std::uint16_t LocalPort() const override { return 0; }
  std::unique_ptr<ClientSocket> Accept() override {
    return std::make_unique<FailingClient>(Failing);
  }
  // The parameter owns the socket, so it is destroyed when the call returns, with no event loop
  // needed.
  void DisposeLater(std::unique_ptr<ClientSocket>) override {}
  bool Failing = false;
};

}  // namespace

// A batch whose status line cannot be sent still leaves the beacon timer
// running: without the restart, the beacon would fall silent for good.
TEST(BeaconServerTimerTest, IsRestartedWhenTheSendFails) {
  // Declared before the rig and so destroyed after it: the service in the rig and its clients
  // refer to this listener to the end.
  FailingClientListener listener;
  BeaconRig rig;
  // The old service has to go first. In a plain assignment the new one would be constructed while
  // the old still used the same receiver link and timer, and the old one's destructor would run
  // last.
  rig.Service.reset();
  rig.Service = std::make_unique<BeaconService>(*rig.ReceiverLink, listener, rig.BeaconTimer,
                                                rig.Clock, rig.View);
  rig.Start();
  // Plays the part of the socket layer announcing a client. Failing is still false here, so the
  // greeting gets through and the connection counts as active.
  listener.OnSessionAvailable(listener, 0);
  ASSERT_EQ(rig.Service->ActiveConnections(), 1);
  listener.Failing = true;

  const int starts = rig.BeaconTimer.Starts;
  // Feed runs the polling tick inside RunGuarded, which hands the SocketError to the rig's error
  // sink; that is how it ends up in Errors.
  rig.Feed(kGga);
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_NE(rig.Errors[0].find("Send failed"), std::string::npos) << rig.Errors[0];
  // The sentence was decoded before the send failed, so the fix is kept even though nobody
  // received it.
  EXPECT_EQ(rig.ReceiverLink->Receiver().Position().PTime, "123519");
  EXPECT_TRUE(rig.BeaconTimer.IsActive());
  EXPECT_EQ(rig.BeaconTimer.Starts, starts + 1);
  EXPECT_EQ(rig.BeaconTimer.Interval(), 2000u);
  rig.Service.reset();
}

// A debug log that fails while the beacon runs (disk full, file gone
// read-only): every lost record is reported, and the sentences are still
// decoded, relayed and sent on.
TEST(BeaconServerDebugLogTest, FailingRecordsStopNeitherDecodingNorRelaying) {
  // One second later than kGga, so the time in the result tells which of the two sentences was
  // decoded last.
  const std::string gga2 = "$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  // Both modes are run because they send differently: raw mode relays each sentence, the other
  // sends one status line for the whole batch.
  for (const bool raw : {false, true}) {
    BeaconRig rig;
    rig.Start({"-d"}, raw ? "rawmode=yes\n" : "");
    auto client = rig.Connect();
    // /dev/full can be opened, but each write to it fails with "No space left on device". The swap
    // works only because records are written to the file by its name; a descriptor held open would
    // go on writing to the removed file.
    std::filesystem::remove(rig.Dir / "debug.log");
    std::filesystem::create_symlink("/dev/full", rig.Dir / "debug.log");

    rig.Feed(kGga + gga2);
    // Two greeting lines come first, then two relayed sentences in raw mode (4) or one status line
    // (3).
    ASSERT_TRUE(client->WaitForLines(raw ? 4 : 3)) << raw;
    if (raw) {
      // Lines are split at CR LF, and a relayed sentence keeps its own CR before that line end.
      // The line thus still ends in CR, and adding the LF gives back the sentence as it was fed.
      EXPECT_EQ(client->Lines()[2] + "\n", kGga) << "relayed";
      EXPECT_EQ(client->Lines()[3] + "\n", gga2);
    } else {
      EXPECT_EQ(rig.ReceiverLink->Receiver().Position().PTime, "123520") << "both decoded";
      EXPECT_EQ(client->Lines()[2].substr(0, 11), "200,123520,");
    }
    // Two "Debug" records, and a "Sending" record per line sent.
    EXPECT_EQ(rig.Errors.size(), raw ? 4u : 3u);
    for (const std::string& error : rig.Errors)
      EXPECT_NE(error.find("debug.log: No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(rig.BeaconTimer.IsActive());
  }
}

// Raw mode has its own greeting and goodbye, written as $PZVEX sentences, and passes on even a
// sentence of unknown type.
TEST_F(BeaconServerTest, RawModeRelaysSentencesUnchanged) {
  Rig.Start({}, "rawmode=yes\n");
  auto client = Rig.Connect();
  EXPECT_EQ(client->Lines(),
            (std::vector<std::string>{"$PZVEX,101,Posicast " POSICAST_VERSION "   ready",
                                      "$PZVEX,101,sending raw NMEA data"}));
  // The second sentence ends in a CR alone, which is enough to complete it.
  Rig.Feed(kGga + "$GPXYZ,rubbish*00\r");
  ASSERT_TRUE(client->WaitForText("rubbish*00\r\r\n"));
  const std::string greeting =
      "$PZVEX,101,Posicast " POSICAST_VERSION "   ready\r\n$PZVEX,101,sending raw NMEA data\r\n";
  // A sentence is relayed up to and including its CR, and a CR LF is added. The LF of kGga is
  // dropped here, so the expected bytes end in CR CR LF.
  const std::string gga = kGga.substr(0, kGga.size() - 1);  // "$" through the CR
  EXPECT_EQ(client->Received(), greeting + gga + "\r\n" + "$GPXYZ,rubbish*00\r\r\n");

  // Had the tick sent a status line, it would show up in the comparison of all received bytes
  // below, between the last sentence and the goodbye.
  Rig.BeaconTimer.Fire();  // the timer sends nothing in raw mode
  Rig.Service->SayGoodbye();
  Rig.Service.reset();
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Received(), greeting + gga + "\r\n" + "$GPXYZ,rubbish*00\r\r\n" +
                                    "$PZVEX,199,Posicast " POSICAST_VERSION
                                    "   closing. Good bye.\r\n");
}

// With -s the batch is only the trigger: the line has code 290, the clock's time 14:05:09 and a
// fixed position with 7 satellites, and nothing of the 123519 or the 8 satellites in kGga.
TEST_F(BeaconServerTest, SimulationSendsTheFixedFix) {
  Rig.Clock.SetNow(LocalTimeOf({2024, 5, 1, 14, 5, 9, 0}));
  Rig.Start({"-s"});
  auto client = Rig.Connect();
  Rig.Feed(kGga);
  ASSERT_TRUE(client->WaitForLines(3));
  EXPECT_EQ(client->Lines()[2], "290,140509 ,E8.35446,N49.03161,0,7,139,3.1,*42");
}

// The goodbye is sent by SayGoodbye and the connections are closed when the service is destroyed,
// so the two calls must come in this order.
TEST_F(BeaconServerTest, GoodbyeReachesEveryClientAtShutdown) {
  Rig.Start({"-d"});
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int n = 0; n < 3; ++n) clients.push_back(Rig.Connect());
  Rig.Service->SayGoodbye();
  EXPECT_FALSE(Rig.View.TrayIcon);
  Rig.Service.reset();
  for (auto& client : clients) {
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Lines().back(), kGoodbye);
  }
  // Closing clients at shutdown is not recorded as their leaving. The -d above matters: without a
  // debug log this check would prove nothing.
  EXPECT_EQ(Rig.Log().find("Disconnect"), std::string::npos);
}

// A refused connection stays open, its client's bytes drained, until the
// client closes; one that never closes goes after the grace period.
TEST_F(BeaconServerTest, RefusedConnectionDrainsUntilItsClientCloses) {
  Rig.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int n = 0; n < 10; ++n) clients.push_back(Rig.Connect());
  StatusServer& server = Rig.Service->Server();

  server.CloseGraceMs = 60000;  // longer than the test: only the client's close ends it
  TestClient closes;
  ASSERT_TRUE(closes.Connect(Rig.Port()));
  // The client sees the end of the stream while the beacon still holds its side open, which is why
  // ClosingCount is 1 after this.
  ASSERT_TRUE(closes.WaitForClose());
  EXPECT_EQ(closes.Lines(), kRefusal);
  EXPECT_FALSE(closes.WasReset());
  EXPECT_EQ(server.ClosingCount(), 1u);
  // Data arriving at a socket that is already closed would be answered with a reset. Here it is
  // read and thrown away, and the client's own close then ends the connection.
  closes.Send("bytes after the refusal\r\n");
  closes.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.ClosingCount() == 0; }));

  // This client stays open, so only the grace period, now 100 ms, can bring the count back to 0.
  server.CloseGraceMs = 100;
  TestClient stays;
  ASSERT_TRUE(stays.Connect(Rig.Port()));
  ASSERT_TRUE(stays.WaitForClose());
  EXPECT_EQ(stays.Lines(), kRefusal);
  EXPECT_TRUE(WaitUntil([&] { return server.ClosingCount() == 0; }));
  // Refused connections that are still draining are counted apart and take none of the ten places.
  EXPECT_EQ(Rig.Service->ActiveConnections(), 10);
}

TEST_F(BeaconServerTest, AFloodOfRefusalsDrainsABoundedNumber) {
  Rig.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int n = 0; n < 10; ++n) clients.push_back(Rig.Connect());
  // Far longer than the test, and the flood vector keeps each client open, so no connection leaves
  // the closing list while it is being filled.
  Rig.Service->Server().CloseGraceMs = 60000;
  std::vector<std::unique_ptr<TestClient>> flood;
  for (std::size_t n = 0; n < StatusServer::kMaxClosing + 8; ++n) {
    flood.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(flood.back()->Connect(Rig.Port()));
    ASSERT_TRUE(flood.back()->WaitForClose()) << n;
    // Those past the bound are closed at once, still without a reset.
    EXPECT_EQ(flood.back()->Lines(), kRefusal) << n;
    EXPECT_FALSE(flood.back()->WasReset()) << n;
    // The count grows by one with each refusal up to kMaxClosing and stays there for the last
    // eight: at n = kMaxClosing the minimum is still kMaxClosing.
    EXPECT_EQ(Rig.Service->Server().ClosingCount(), std::min(n + 1, StatusServer::kMaxClosing));
  }
}

// Shutdown does not wait for clients to close: the goodbye, FIN, and the
// sockets are gone when the service is.
TEST_F(BeaconServerTest, ShutdownClosesGracefullyWithoutWaiting) {
  Rig.Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int n = 0; n < 10; ++n) clients.push_back(Rig.Connect());
  // Leaves a refused connection draining, so that the shutdown meets both kinds, active and
  // closing.
  TestClient refused;
  ASSERT_TRUE(refused.Connect(Rig.Port()));
  ASSERT_TRUE(refused.WaitForClose());
  // Bytes the beacon has not read yet would turn a plain close into a reset.
  clients[0]->Send("unread by the beacon\r\n");
  Rig.Service->SayGoodbye();
  Rig.Service.reset();
  for (auto& client : clients) {
    EXPECT_TRUE(client->WaitForClose(1000));
    EXPECT_EQ(client->Lines().back(), kGoodbye);
    EXPECT_FALSE(client->WasReset());
  }
}

// Compares a client that sends commands and a megabyte without a line end with one that sends
// nothing; both must get the same status lines.
TEST_F(BeaconServerTest, WhatAClientSendsChangesNothing) {
  Rig.Start();
  auto talker = Rig.Connect();
  auto silent = Rig.Connect();
  talker->Send("HELLO\r\n\r\n?WATCH={\"enable\":true}\r\n");
  talker->Send(std::string(1 << 20, 'z'));
  for (int n = 0; n < 5; ++n) {
    Rig.Feed(kGga);
    ProcessEventsFor(5);
  }
  // Two greeting lines and one status line for each of the five batches make seven.
  ASSERT_TRUE(talker->WaitForLines(7));
  ASSERT_TRUE(silent->WaitForLines(7));
  // The greetings are left out because their codes differ, 101 and 102.
  EXPECT_EQ(Tail(talker->Lines(), 2), Tail(silent->Lines(), 2));
  EXPECT_FALSE(talker->PeerClosed());
  EXPECT_EQ(Rig.Service->ActiveConnections(), 2);
}

// A gpsd client on the main port reads nothing it understands; the person
// running the beacon is told once where such clients belong.
TEST_F(BeaconServerTest, AGpsdClientIsPointedAtJsonportOnce) {
  Rig.Start();
  // The start-up has already left a note about the port it was given, so the test counts from here
  // and not from zero.
  const std::size_t notesBefore = Rig.View.Notes.size();
  auto plain = Rig.Connect();
  plain->Send("HELLO\r\n?WAT");  // nothing yet, and never from this one
  auto gpsd = Rig.Connect();
  // The request arrives in two pieces, so it can only be recognised if the beacon remembers a
  // client's first bytes between reads. Half of it must not lead to a note yet.
  gpsd->Send("?WA");
  ProcessEventsFor(20);
  EXPECT_EQ(Rig.View.Notes.size(), notesBefore);
  gpsd->Send("TCH={\"enable\":true,\"json\":true};");
  auto another = Rig.Connect();
  another->Send("?WATCH={\"enable\":true};");
  ASSERT_TRUE(WaitUntil([&] { return Rig.View.Notes.size() > notesBefore; }));
  // Gives the second gpsd client time to cause a note of its own before the count is checked, as
  // the wait above ends with the first.
  ProcessEventsFor(20);
  ASSERT_EQ(Rig.View.Notes.size(), notesBefore + 1);
  EXPECT_TRUE(Rig.View.Notes.back().starts_with(
      "a gpsd client (it sent ?WATCH) connected to the main port"))
      << Rig.View.Notes.back();
  // Its bytes are the main port's as ever.
  Rig.Feed(kGga);
  ASSERT_TRUE(gpsd->WaitForLines(3));
  EXPECT_EQ(gpsd->Lines()[2].substr(0, 4), "200,");
  EXPECT_FALSE(gpsd->PeerClosed());
}

// Broadcasts large lines until the unread ones fill the system's socket buffers and then the
// beacon's own queue, at which point the slow client is dropped and the other goes on.
TEST_F(BeaconServerTest, ClientThatNeverReadsIsCutOffAtTheBound) {
  Rig.Start({"-d"});
  auto reader = Rig.Connect();
  TestClient stalled;  // never polled: its receive window fills up
  ASSERT_TRUE(stalled.Connect(Rig.Port()));
  ASSERT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 2; }));

  const std::string big(64 * 1024, 'x');
  std::size_t worst = 0;
  int sent = 0;
  // 400 lines of 64 KiB, about 25 MiB, are only an upper limit that keeps the loop from running
  // forever if the client is never cut off.
  for (; sent < 400 && Rig.Service->ActiveConnections() == 2; ++sent) {
    Rig.Service->Server().BroadcastLine(big);
    // The slot is empty once the client has been cut off, so the queue can be measured only while
    // the pointer is not null.
    if (const ClientSocket* slot = Rig.Service->Server().ClientSlot(1))
      worst = std::max(worst, slot->BytesQueued());
    // Without this the reader's queue would fill up as well, and it would be cut off like the
    // stalled client.
    reader->Poll();
  }
  EXPECT_EQ(Rig.Service->ActiveConnections(), 1) << "after " << sent << " lines";
  EXPECT_LE(worst, StatusServer::kMaxSendQueue);
  EXPECT_EQ(Rig.Service->Server().ClientSlot(1), nullptr);
  EXPECT_NE(Rig.Log().find("|Connection          |Disconnect|from 127.0.0.1:"), std::string::npos);

  // The reader must have the greeting and each line sent, including the one during which the other
  // client was dropped.
  EXPECT_TRUE(reader->WaitForLines(2 + static_cast<std::size_t>(sent)));
  EXPECT_FALSE(reader->PeerClosed());
}

TEST_F(BeaconServerTest, ConnectionsAreLoggedWithThePeer) {
  Rig.Start({"-d"});
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int n = 0; n < 10; ++n) clients.push_back(Rig.Connect());
  TestClient refused;
  ASSERT_TRUE(refused.Connect(Rig.Port()));
  ASSERT_TRUE(refused.WaitForClose());
  clients[0]->Close();
  ASSERT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 9; }));

  const std::string log = Rig.Log();
  // The event column is ten characters wide, so the shorter names are padded with blanks to match
  // the log exactly.
  for (const std::string kind : {"Accept    ", "Denied    ", "Disconnect"}) {
    const auto at = log.find("|Connection          |" + kind + "|from 127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << kind << "\n" << log;
  }
}

TEST_F(BeaconServerTest, ResetClientIsReleasedByTheBroadcast) {
  Rig.Start({"-d"});
  // A raw socket, so that it can close with a reset.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Rig.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 1; }));
  // Takes slot 1, behind the client about to be reset, to show that releasing slot 0 in the middle
  // of a broadcast does not stop it from reaching the slots after it.
  auto higher = Rig.Connect();

  // Lingering switched on with a time of zero makes close() send a reset instead of the usual FIN.
  const linger zero{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
  close(fd);
  // A plain sleep on purpose: processing events here could let the beacon notice the loss by
  // itself, and the broadcast would no longer be what finds it.
  usleep(20000);  // the reset arrives; no events are handled meanwhile

  Rig.Service->Server().BroadcastLine("after the reset");
  EXPECT_EQ(Rig.Service->ActiveConnections(), 1);
  EXPECT_EQ(Rig.Service->Server().ClientSlot(0), nullptr);
  EXPECT_TRUE(higher->WaitForLines(3));
  EXPECT_EQ(higher->Lines().back(), "after the reset");
  // The peer's address can no longer be read from a reset socket, so the log has "error" in place
  // of both address and port.
  EXPECT_NE(Rig.Log().find("|Disconnect|from error:error"), std::string::npos) << Rig.Log();
}

// A client that connects and resets at once, again and again, between
// clients that stay: each reset frees its slot, so nobody is refused.
TEST_F(BeaconServerTest, ResetConnectionsNeverTakeASlotFromTheNextClient) {
  Rig.Start();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Rig.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::unique_ptr<TestClient>> staying;
  int refused = 0;
  // Many more rounds than the ten slots: if a reset left its slot taken, the beacon would be full
  // after a few rounds and the count of refusals would rise.
  for (int round = 0; round < 150; ++round) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const linger zero{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
    close(fd);
    auto next = std::make_unique<TestClient>();
    ASSERT_TRUE(next->Connect(Rig.Port()));
    // One line is enough to tell the outcome, as either a greeting or a refusal starts with its
    // code.
    ASSERT_TRUE(next->WaitForLines(1));
    if (next->Lines()[0].substr(0, 3) == "150") ++refused;
    // Two stay, the rest leave as they came.
    if (staying.size() < 2)
      staying.push_back(std::move(next));
    else
      next->Close();
  }
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(WaitUntil([&] { return Rig.Service->ActiveConnections() == 2; }))
      << Rig.Service->ActiveConnections();
}

TEST_F(BeaconServerTest, PortInUseLeavesTheBeaconRunningWithoutClients) {
  // Asks for port 0 to get a free port and keeps listening on it, so the beacon's own attempt to
  // bind must fail.
  QtListeningSocket holder;
  holder.Listen("", "0");
  const std::string port = std::to_string(holder.LocalPort());
  Rig.Start({}, "ipport=" + port + "\n");
  ASSERT_EQ(Rig.Errors.size(), 1u);
  EXPECT_NE(Rig.Errors[0].find("Bind"), std::string::npos) << Rig.Errors[0];
  EXPECT_NE(Rig.Errors[0].find("Address already in use"), std::string::npos) << Rig.Errors[0];
  EXPECT_FALSE(Rig.Listener.IsListening());

  // The failed bind does not stop the start-up: the receiver is open, and its data is decoded and
  // shown in the window with nobody connected.
  EXPECT_TRUE(Rig.ReceiverLink->IsOpen());
  Rig.Feed(kGga);
  EXPECT_EQ(Rig.View.NumConnections, "0 active connection(s)");
  EXPECT_EQ(Rig.View.Status, "8 visible Sats (123519)");
  EXPECT_EQ(Rig.Errors.size(), 1u) << "reported once";
}

TEST(BeaconServerPortTest, RestartBindsPastConnectionsOfThePreviousRun) {
  // A previous run that closed a client connection first leaves it in
  // TIME_WAIT on the beacon's port, as a killed beacon does. The previous
  // run's listener was the beacon's own, with the same options.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the port the system picked has to be read back; the
  // client and the restarted listener both need it.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(listen(listener, 1), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int served = accept(listener, nullptr, nullptr);
  // The side that closes first is the one that ends in TIME_WAIT, so this must come before the
  // client's close.
  close(served);
  close(listener);
  char byte;
  // A read of 0 bytes means end of stream. Waiting for it makes sure the client closes second and
  // not at the same moment.
  EXPECT_EQ(read(client, &byte, 1), 0);  // the FIN arrived
  close(client);

  QtListeningSocket restarted;
  // Listen throws if the bind fails, as it would here without SO_REUSEADDR for as long as the old
  // connection is in TIME_WAIT.
  EXPECT_NO_THROW(restarted.Listen("", std::to_string(ntohs(addr.sin_port))));
  EXPECT_TRUE(restarted.IsListening());
}

TEST(BeaconServerPortTest, PortThatIsNoPortIsReported) {
  for (const std::string port : {"no-such-service-here", "70000", ""}) {
    BeaconRig rig;
    // Since the extra line mentions ipport, Start does not add its own port 0, and the value under
    // test is the one that is read.
    rig.Start({}, "ipport=" + port + "\n");
    ASSERT_EQ(rig.Errors.size(), 1u) << port;
    EXPECT_NE(rig.Errors[0].find("Bind"), std::string::npos) << rig.Errors[0];
    EXPECT_FALSE(rig.Listener.IsListening());
  }
}

namespace {

// A name stands for each of its addresses: whether "localhost" has ::1 is
// the system's choice (/etc/hosts).
bool LocalhostHasIpv6() {
  // The zeroed family asks for IPv4 and IPv6 alike; fixing the socket type gives one entry per
  // address instead of one per type.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup leaves no list to free, so returning here is enough, and the test then expects
  // no IPv6.
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return false;
  bool ipv6 = false;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) ipv6 |= a->ai_family == AF_INET6;
  freeaddrinfo(found);
  return ipv6;
}

}  // namespace

TEST(BeaconServerAddressTest, IpAddrChoosesWhoCanConnect) {
  // The flags tell whether a client connecting to the loopback address of that family should get
  // through, not whether the beacon has a socket of that family.
  const struct {
    std::string IpAddr;
    bool OverIpv4;
    bool OverIpv6;
  } cases[] = {
      {"", true, true},
      {"127.0.0.1", true, false},
      {"::1", false, true},
      {"::", true, true},
      {"localhost", true, LocalhostHasIpv6()},
      // A list: each of its addresses, on one port.
      {"127.0.0.1,::1", true, true},
      // An IPv4 address written the IPv6 way.
      {"::ffff:127.0.0.1", true, false},
      // An address the machine does not have yet (DHCP at boot) is taken
      // for when it comes.
      {"192.0.2.7", false, false},
      {"2001:db8::7,::1", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.IpAddr);
    BeaconRig rig;
    rig.Start({"-d"}, c.IpAddr.empty() ? "" : "ipaddr=" + c.IpAddr + "\n");
    // Holds for addresses the machine does not have as well: the beacon counts as listening
    // although nobody can reach it there.
    ASSERT_TRUE(rig.Listener.IsListening()) << (rig.Errors.empty() ? "" : rig.Errors[0]);
    for (const auto& [host, reachable] : {std::pair{std::string("127.0.0.1"), c.OverIpv4},
                                          std::pair{std::string("::1"), c.OverIpv6}}) {
      TestClient client;
      // Reachable means greeted: the connection must be accepted and both greeting lines must
      // arrive within two seconds.
      const bool connected = client.Connect(rig.Port(), host) && client.WaitForLines(2, 2000);
      EXPECT_EQ(connected, reachable) << host;
      if (connected) {
        // The code is skipped because it depends on how many clients are active, and the one from
        // the round before may not have been released yet.
        EXPECT_EQ(client.Lines()[0].substr(3), kReady) << host;
      }
      if (reachable) {
        // The peer as it is written, IPv4 clients of a dual-stack socket included.
        EXPECT_NE(rig.Log().find("|Accept    |from " + host + ":"), std::string::npos) << rig.Log();
      }
    }
  }
}

TEST(BeaconServerAddressTest, AddressThatNamesNothingIsReported) {
  BeaconRig rig;
  // Names under .invalid are reserved and never resolve, so the result does not depend on the
  // network the test runs in.
  rig.Start({}, "ipaddr=no-such-beacon.invalid\n");
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_NE(rig.Errors[0].find("cannot resolve address \"no-such-beacon.invalid\""),
            std::string::npos)
      << rig.Errors[0];
  EXPECT_FALSE(rig.Listener.IsListening());
}

TEST(BeaconServerPortTest, PortZeroSaysWhichPortItGot) {
  BeaconRig rig;
  rig.Start({"-d"}, "ipport=0\n");
  ASSERT_TRUE(rig.Listener.IsListening());
  const std::string port = std::to_string(rig.Port());
  ASSERT_NE(rig.Port(), 0);
  // Compares the whole list, so any other note would fail the test. That holds because the rig
  // names its receiver by a link, which avoids the warning about a pseudo-terminal's own name.
  EXPECT_EQ(rig.View.Notes, std::vector<std::string>{"listening on port " + port});
  EXPECT_NE(rig.Log().find("|Application         |StartUp   |Listening on port " + port + "\r\n"),
            std::string::npos)
      << rig.Log();
  auto client = rig.Connect();
  EXPECT_EQ(client->Lines()[0], "101" + kReady);
}

// The counterpart to port 0: someone who set the port knows it already, so neither the window nor
// the log mentions it.
TEST(BeaconServerPortTest, AChosenPortIsNotTalkedAbout) {
  BeaconRig rig;
  rig.Start({"-d"}, "ipport=" + std::to_string(FreeTcpPort()) + "\n");
  ASSERT_TRUE(rig.Listener.IsListening());
  EXPECT_TRUE(rig.View.Notes.empty());
  EXPECT_EQ(rig.Log().find("Listening on port"), std::string::npos);
}
