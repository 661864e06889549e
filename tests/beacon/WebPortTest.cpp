// The web port on real loopback sockets: its client limit, its deadline and
// its streams, with the tick fired by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

#include "beacon/outputs/HttpSession.h"
#include "beacon/outputs/WebOutput.h"
#include "platform/QtSockets.h"
#include "support/TestSupport.h"

using namespace posicast;

namespace {

// Runs WebOutput on real loopback connections, while time passes only through ticks fired by hand,
// so deadlines and heartbeats are reached by counting ticks. A test starts the port with a client
// limit, connects clients that send raw request text, and judges the port by the bytes they
// receive, by whether they are closed and by ClientCount(). Epochs are built here with only the
// time varying, so that a test can find a particular one in the received text. Socket work needs
// the event loop, which is why results are waited for rather than read at once.
FixDetails Epoch(const std::string& time) {
  FixDetails epoch;
  epoch.Date = "2024-06-14";
  epoch.Time = time;
  epoch.Latitude = 49.031617;
  epoch.Longitude = 8.354467;
  epoch.Quality = 1;
  epoch.RmcStatus = 'A';
  return epoch;
}

class WebPortTest : public ::testing::Test {
 protected:
  // The port goes first, while the listener, tick and feed it was given still exist. Objects that
  // Qt was asked to delete later are then deleted here, since no event loop runs after the test to
  // do it.
  ~WebPortTest() override {
    Web.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void Start(int maxClients) {
    Web = std::make_unique<WebOutput>(Listener, Tick, Feed, maxClients,
                                      std::vector<std::string>{"beacon", "b"});
    // Port "0" lets the system pick a free one; Request() asks the listener which it was.
    Web->Listen("127.0.0.1", "0");
  }

  std::unique_ptr<TestClient> Request(const std::string& request) {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->Connect(Listener.LocalPort()));
    client->Send(request);
    return client;
  }

  void FireTicks(int count) {
    for (int i = 0; i < count; ++i) Tick.Fire();
  }

  GpsdFeed Feed;
  platform::QtListeningSocket Listener;
  FakeTimer Tick;
  std::unique_ptr<WebOutput> Web;
};

// The empty line at the end completes the request. The half requests in the tests below lack it,
// so the port goes on waiting for more.
const std::string kStream =
    "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

}  // namespace

TEST_F(WebPortTest, FortyOpenStreamsGetEveryEpochWhileANewRequestIsServed) {
  Start(64);
  std::vector<std::unique_ptr<TestClient>> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(Request(kStream));
    ASSERT_TRUE(streams.back()->WaitForText("retry: 2000\n\n")) << "stream " << i;
  }
  Feed.LastEpoch = Epoch("10:15:01.000");
  Web->Report(*Feed.LastEpoch);

  auto page = Request("GET /api/position HTTP/1.1\r\nHost: beacon\r\n\r\n");
  // An ordinary request is answered and its connection closed, whereas the streams stay open.
  EXPECT_TRUE(page->WaitForClose());
  EXPECT_EQ(page->Received().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  EXPECT_NE(page->Received().find("\"time\":\"2024-06-14T10:15:01.000Z\""), std::string::npos);

  for (auto& stream : streams) {
    EXPECT_TRUE(stream->WaitForText("2024-06-14T10:15:01.000Z"));
    EXPECT_FALSE(stream->PeerClosed());
  }
  // The page's connection must be gone before the tick fires, or the port would not yet be serving
  // streams only.
  EXPECT_TRUE(WaitUntil([&] { return Web->ClientCount() == 40; }));

  // Only streams: the tick slows down, and quiet streams get a heartbeat.
  Tick.Fire();
  EXPECT_EQ(Tick.Interval(), WebOutput::kStreamTickMs);
  // As many ticks as make up one heartbeat period.
  FireTicks(HttpSession::kHeartbeatMs / WebOutput::kStreamTickMs);
  // The end of the epoch's event, followed directly by a line holding only a colon, which event
  // streams define as a comment that browsers ignore.
  for (auto& stream : streams) EXPECT_TRUE(stream->WaitForText("}\n\n:\n\n"));
}

TEST_F(WebPortTest, HalfRequestsAreDroppedAtTheDeadline) {
  Start(32);
  EXPECT_FALSE(Tick.IsActive()) << "nobody connected, nothing to wake up for";
  std::vector<std::unique_ptr<TestClient>> halves;
  for (int i = 0; i < 32; ++i) halves.push_back(Request("GET / HTTP/1.1\r\nHost: b"));
  ASSERT_TRUE(WaitUntil([&] { return Web->ClientCount() == 32; }));
  EXPECT_TRUE(Tick.IsActive());

  EXPECT_EQ(Tick.Interval(), WebOutput::kRequestTickMs);
  // Enough ticks to reach the request deadline; no real time has to pass.
  FireTicks(HttpSession::kRequestMs / WebOutput::kRequestTickMs);
  for (std::size_t i = 0; i < halves.size(); ++i) {
    EXPECT_TRUE(halves[i]->WaitForClose()) << "client " << i;
    EXPECT_EQ(halves[i]->Received().rfind("HTTP/1.1 408 ", 0), 0U) << "client " << i;
  }
  // With the last client gone the tick stops, and the places are free for the request below.
  halves.clear();
  ASSERT_TRUE(WaitUntil([&] { return Web->ClientCount() == 0; }));
  EXPECT_FALSE(Tick.IsActive());

  auto page = Request("GET / HTTP/1.1\r\nHost: b\r\n\r\n");
  EXPECT_TRUE(page->WaitForClose());
  EXPECT_EQ(page->Received().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
}

// A slow attack: connections that never finish their request, as many as
// the attacker likes. The oldest of them gives way to each new connection,
// so a viewer's request is served at once; streams are never dropped.
TEST_F(WebPortTest, HalfRequestsGiveWayToAViewerAndStreamsAreKept) {
  Start(64);
  std::vector<std::unique_ptr<TestClient>> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(Request(kStream));
    ASSERT_TRUE(streams.back()->WaitForText("retry: 2000\n\n")) << "stream " << i;
  }
  std::vector<std::unique_ptr<TestClient>> halves;
  for (int i = 0; i < 200; ++i) halves.push_back(Request("GET / HTTP/1.1\r\nHost: b"));
  // The 40 streams leave 24 places, so the count reaches 64 long before all 200 are in. Waiting
  // for the newest one as well shows that the earlier ones have been dealt with.
  ASSERT_TRUE(WaitUntil([&] { return halves.back()->Poll() && Web->ClientCount() == 64; }));

  auto page = Request("GET /api/position HTTP/1.1\r\nHost: beacon\r\n\r\n");
  EXPECT_TRUE(page->WaitForClose(1000));
  EXPECT_EQ(page->Received().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  // The oldest half requests made room; the newest still wait.
  EXPECT_TRUE(halves.front()->WaitForClose());
  // A connection that gives way is closed without any answer, unlike the 408 sent at the deadline.
  EXPECT_EQ(halves.front()->Received(), "");
  EXPECT_TRUE(halves.back()->Poll());
  for (auto& stream : streams) EXPECT_FALSE(stream->PeerClosed());
  Feed.LastEpoch = Epoch("10:15:01.000");
  Web->Report(*Feed.LastEpoch);
  for (auto& stream : streams) EXPECT_TRUE(stream->WaitForText("2024-06-14T10:15:01.000Z"));
}

// Busy only when every connection is a stream or a request being answered.
TEST_F(WebPortTest, APortFullOfStreamsAnswers503) {
  Start(2);
  auto first = Request(kStream);
  auto second = Request(kStream);
  ASSERT_TRUE(first->WaitForText("retry:"));
  ASSERT_TRUE(second->WaitForText("retry:"));
  // Both places are held by streams, so nothing can give way and even a complete request is turned
  // down.
  auto page = Request("GET / HTTP/1.1\r\nHost: b\r\n\r\n");
  EXPECT_TRUE(page->WaitForClose());
  EXPECT_EQ(page->Received().rfind("HTTP/1.1 503 ", 0), 0U);
  EXPECT_FALSE(first->PeerClosed());
  EXPECT_FALSE(second->PeerClosed());
}

TEST_F(WebPortTest, AStalledBrowserIsCutOffWithoutHoldingUpTheOthers) {
  Start(32);
  auto stalled = std::make_unique<TestClient>();
  ASSERT_TRUE(stalled->Connect(Listener.LocalPort(), 4096));
  // This client is not polled again, so what the port sends it piles up.
  stalled->Send(kStream);
  auto reading = Request(kStream);
  ASSERT_TRUE(reading->WaitForText("retry:"));
  ASSERT_TRUE(WaitUntil([&] { return Web->ClientCount() == 2; }));

  // Large epochs, so that the stalled one's queue passes the bound soon.
  FixDetails epoch = Epoch("10:15:01.000");
  for (int prn = 1; prn <= 64; ++prn)
    epoch.Satellites.push_back({prn, 45.0, 180.0, 40.0, true, 0, prn});
  const std::size_t eventSize = EpochEvent(Feed, epoch).size();
  // The system's buffers take some megabytes before the queue grows.
  const std::size_t epochs = 32 * FanOutServer::kMaxSendQueue / eventSize;
  for (std::size_t i = 0; i < epochs && Web->ClientCount() == 2; ++i) {
    Web->Report(epoch);
    QCoreApplication::processEvents();
    // Keeps the second client reading, so that its own queue does not grow towards the bound.
    reading->Poll();
  }
  EXPECT_TRUE(WaitUntil([&] { return Web->ClientCount() == 1; }));
  EXPECT_FALSE(reading->PeerClosed());
  // A new time, so that the text waited for cannot come from one of the earlier epochs.
  epoch.Time = "10:15:02.000";
  Web->Report(epoch);
  EXPECT_TRUE(reading->WaitForText("10:15:02.000Z"));
}
