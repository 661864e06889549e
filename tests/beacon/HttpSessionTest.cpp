// The web port's session as bytes in and bytes out: every answer a request
// can get, the refusals, the deadline and the event stream.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "beacon/outputs/HttpSession.h"
#include "beacon/outputs/WebPage.h"

using namespace posicast;

namespace {

struct Response {
  int Status = 0;
  std::string Head;
  std::string Body;

  // The value of a header, "" when absent.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const auto at = Head.find(key);
    if (at == std::string::npos) return {};
    const auto end = Head.find("\r\n", at + key.size());
    return Head.substr(at + key.size(), end - at - key.size());
  }
};

Response Parse(const std::string& text) {
  Response response;
  const auto split = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || split == std::string::npos) return response;
  response.Status = std::stoi(text.substr(9, 3));
  response.Head = text.substr(0, split + 2);
  response.Body = text.substr(split + 4);
  return response;
}

FixDetails MovingEpoch() {
  FixDetails epoch;
  epoch.Date = "2024-06-14";
  epoch.Time = "10:15:01.000";
  epoch.Latitude = 49.031617;
  epoch.Longitude = 8.354467;
  epoch.SpeedKnots = 1.2;
  epoch.Quality = 1;
  epoch.RmcStatus = 'A';
  epoch.GsaMode = 3;
  epoch.Hdop = 0.9;
  epoch.UsedPrns = {2, 5};
  epoch.Satellites = {{2, 18.0, 304.0, 41.0, true, 0, 2},
                      {5, 28.0, 178.0, 34.0, true, 0, 5},
                      {27, 25.0, 152.0, 24.0, false, 0, 27}};
  return epoch;
}

const AllowedHosts kHosts{{"b"}};

class HttpSessionTest : public ::testing::Test {
 protected:
  HttpSessionTest() { Feed.DevicePath = "/dev/ttyUSB0"; }
  GpsdFeed Feed;
  const AllowedHosts Hosts{{"b", "beacon"}};
};

struct Refusal {
  const char* Name;
  std::string Request;
  int Status;
};

std::string Repeated(char c, std::size_t count) {
  return std::string(count, c);
}

// The start of a TLS 1.2 ClientHello, as a browser sends it to https://.
const std::string kTlsHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x8a\x1f\x00\x00", 15);

class HttpRefusalTest : public ::testing::TestWithParam<Refusal> {};

}  // namespace

TEST_P(HttpRefusalTest, IsAnsweredWithItsStatusAndTheClose) {
  const GpsdFeed feed;
  HttpSession session(feed, kHosts);
  const Response answer = Parse(session.Receive(GetParam().Request));
  EXPECT_EQ(answer.Status, GetParam().Status);
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.Body.size()));
  EXPECT_TRUE(session.Finished());
  EXPECT_FALSE(session.Streaming());
  // Whatever follows is not read as another request.
  EXPECT_EQ(session.Receive("GET / HTTP/1.1\r\nHost: b\r\n\r\n"), "");
}

INSTANTIATE_TEST_SUITE_P(
    BadRequests, HttpRefusalTest,
    ::testing::Values(
        Refusal{"ParentDirectory", "GET /../../etc/passwd HTTP/1.1\r\nHost: b\r\n\r\n", 404},
        Refusal{"EncodedParent", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: b\r\n\r\n", 404},
        Refusal{"SourceFolder", "GET /web/app.js HTTP/1.1\r\nHost: b\r\n\r\n", 404},
        Refusal{"DoubleSlash", "GET //app.js HTTP/1.1\r\nHost: b\r\n\r\n", 404},
        Refusal{"AbsoluteFile", "GET /etc/passwd HTTP/1.1\r\nHost: b\r\n\r\n", 404},
        Refusal{"OtherHost", "GET http://example.org/ HTTP/1.1\r\nHost: b\r\n\r\n", 421},
        Refusal{"Post", "POST /api/position HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\n\r\n{}",
                405},
        Refusal{"Put", "PUT / HTTP/1.1\r\nHost: b\r\nContent-Length: 0\r\n\r\n", 405},
        Refusal{"Delete", "DELETE /events HTTP/1.1\r\nHost: b\r\n\r\n", 405},
        Refusal{"Options", "OPTIONS * HTTP/1.1\r\nHost: b\r\n\r\n", 405},
        Refusal{"Connect", "CONNECT example.org:443 HTTP/1.1\r\nHost: b\r\n\r\n", 405},
        Refusal{"BodyOnGet", "GET / HTTP/1.1\r\nHost: b\r\nContent-Length: 5\r\n\r\nhello", 413},
        Refusal{"ChunkedGet",
                "GET / HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
        Refusal{"HugeHeaders",
                "GET / HTTP/1.1\r\nHost: b\r\nX-Filler: " + Repeated('a', 200 * 1024) + "\r\n\r\n",
                431},
        Refusal{"HugeTarget", "GET /" + Repeated('a', 9000) + " HTTP/1.1\r\nHost: b\r\n\r\n", 431},
        Refusal{"ManyHeaders",
                [] {
                  std::string request = "GET / HTTP/1.1\r\nHost: b\r\n";
                  for (int i = 0; i < 2000; ++i) request += "X-" + std::to_string(i) + ": 1\r\n";
                  return request + "\r\n";
                }(),
                431},
        Refusal{"TlsHello", kTlsHello, 400},
        Refusal{"UnknownVersion", "GET / HTTP/9.9\r\n\r\n", 400},
        Refusal{"ZeroBytes", std::string("\0\0\0\0\r\n\r\n", 8), 400},
        Refusal{"LineNoise", "\x1b[2J\r\n\r\n", 400}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.Name); });

// DNS rebinding: a web site that a local user visits may point a name of its
// own at 127.0.0.1; its requests then carry its name as their host.
TEST(HttpHostTest, OnlyLiteralsLocalhostAndTheMachinesNamesAreAnswered) {
  const GpsdFeed feed;
  const AllowedHosts hosts(AllowedHosts::MachineNames("gnss-box.example.net"));
  const struct {
    const char* Name;
    std::string Head;  // after the request line
    int Status;
  } cases[] = {
      {"Ipv4", "Host: 127.0.0.1\r\n", 200},
      {"Ipv4WithPort", "Host: 192.168.1.20:8080\r\n", 200},
      {"Ipv6", "Host: [::1]:8080\r\n", 200},
      {"Ipv6WithoutPort", "Host: [2001:db8::7]\r\n", 200},
      {"Localhost", "Host: localhost:8080\r\n", 200},
      {"LocalhostInCapitals", "Host: LocalHost.\r\n", 200},
      {"MachineName", "Host: gnss-box.example.net:8080\r\n", 200},
      {"MachinesFirstLabel", "Host: gnss-box\r\n", 200},
      {"MachineOnTheLocalLink", "Host: gnss-box.local\r\n", 200},
      {"AnotherSite", "Host: evil.example\r\n", 421},
      {"AnotherSiteWithPort", "Host: evil.example:8080\r\n", 421},
      {"SubdomainOfLocalhost", "Host: evil.localhost.example\r\n", 421},
      {"NameEndingInALiteral", "Host: 127.0.0.1.evil.example\r\n", 421},
      {"LiteralOutOfRange", "Host: 127.0.0.256\r\n", 421},
      {"BareIpv6", "Host: ::1\r\n", 421},
      {"NameInBrackets", "Host: [evil.example]\r\n", 421},
      {"PortNotANumber", "Host: localhost:80x\r\n", 421},
      {"Empty", "Host: \r\n", 421},
      {"None", "", 400},
      {"TwoHosts", "Host: 127.0.0.1\r\nHost: evil.example\r\n", 400},
      {"TwoAllowedHosts", "Host: localhost\r\nHost: localhost\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpSession session(feed, hosts);
    const Response answer =
        Parse(session.Receive("GET /api/position HTTP/1.1\r\n" + c.Head + "\r\n"));
    EXPECT_EQ(answer.Status, c.Status) << answer.Head;
    if (c.Status != 200) {
      EXPECT_EQ(answer.Body.find("TPV"), std::string::npos);
    }
  }
}

TEST(HttpHostTest, AnAbsoluteTargetsAuthorityMustBeAllowedToo) {
  const GpsdFeed feed;
  const AllowedHosts hosts({"beacon"});
  const struct {
    const char* Target;
    int Status;
  } cases[] = {
      {"http://evil.example/api/position", 421},   {"http://evil.example:2948/api/position", 421},
      {"http://user@localhost/api/position", 421}, {"http://127.0.0.1:2948/api/position", 200},
      {"HTTP://beacon/api/position?x=1", 200},     {"http://localhost", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    HttpSession session(feed, hosts);
    const Response answer = Parse(
        session.Receive(std::string("GET ") + c.Target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(answer.Status, c.Status) << answer.Head;
  }
}

TEST(HttpHostTest, MachineNamesAreTheNameItsFirstLabelAndItsLocalLinkName) {
  EXPECT_EQ(AllowedHosts::MachineNames("box"), (std::vector<std::string>{"box", "box.local"}));
  EXPECT_EQ(AllowedHosts::MachineNames("box.lan"),
            (std::vector<std::string>{"box.lan", "box", "box.local"}));
  EXPECT_TRUE(AllowedHosts::MachineNames("").empty());
}

TEST(HttpHugeHeadTest, IsRefusedOnceTheLimitIsPassedEvenInSmallPieces) {
  const GpsdFeed feed;
  HttpSession session(feed, kHosts);
  std::string answer;
  std::size_t sent = 0;
  answer += session.Receive("GET / HTTP/1.1\r\nHost: b\r\n");
  while (answer.empty() && sent < 200 * 1024) {
    answer += session.Receive("X-Filler: " + Repeated('b', 100) + "\r\n");
    sent += 112;
  }
  EXPECT_EQ(Parse(answer).Status, 431);
  EXPECT_LE(sent, HttpSession::kMaxHead + 112);
}

TEST_F(HttpSessionTest, ServesEachResourceOfThePageWithItsTypeAndTheSecurityHeaders) {
  struct Case {
    std::string Path;
    std::string Type;
  };
  for (const Case& c :
       {Case{"/", "text/html; charset=utf-8"}, Case{"/app.js", "text/javascript; charset=utf-8"},
        Case{"/app.css", "text/css; charset=utf-8"}}) {
    SCOPED_TRACE(c.Path);
    HttpSession session(Feed, Hosts);
    const Response answer =
        Parse(session.Receive("GET " + c.Path + " HTTP/1.1\r\nHost: b\r\n\r\n"));
    ASSERT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), c.Type);
    EXPECT_EQ(answer.Body, FindWebResource(c.Path)->Body);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.Body.size()));
    EXPECT_EQ(answer.Header("Content-Security-Policy").rfind("default-src 'self';", 0), 0U);
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(session.Finished());
  }
}

TEST_F(HttpSessionTest, HeadGivesTheHeadersOfGetWithoutTheBody) {
  HttpSession get(Feed, Hosts);
  HttpSession head(Feed, Hosts);
  const std::string full = get.Receive("GET / HTTP/1.1\r\nHost: b\r\n\r\n");
  const std::string headOnly = head.Receive("HEAD / HTTP/1.1\r\nHost: b\r\n\r\n");
  EXPECT_EQ(headOnly, Parse(full).Head + "\r\n");
  EXPECT_TRUE(head.Finished());
}

TEST_F(HttpSessionTest, TheApiAnswersWithTheObjectsOfTheJsonPortAndIsNeverCached) {
  const FixDetails epoch = MovingEpoch();
  Feed.LastEpoch = epoch;
  struct Case {
    std::string Target;
    std::string Body;
  };
  for (const Case& c : {Case{"/api/position", TpvObject(Feed, epoch)},
                        Case{"/api/position?t=1718360101", TpvObject(Feed, epoch)},
                        Case{"/api/sky", SkyObject(Feed, epoch)}}) {
    SCOPED_TRACE(c.Target);
    HttpSession session(Feed, Hosts);
    const Response answer =
        Parse(session.Receive("GET " + c.Target + " HTTP/1.0\r\nHost: b\r\n\r\n"));
    ASSERT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json");
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.Body, c.Body);
  }
}

TEST_F(HttpSessionTest, ThePositionBeforeAnyEpochIsAnObjectWithoutAFix) {
  HttpSession session(Feed, Hosts);
  const Response answer = Parse(session.Receive("GET /api/position HTTP/1.1\r\nHost: b\r\n\r\n"));
  EXPECT_EQ(answer.Body, "{\"class\":\"TPV\",\"device\":\"/dev/ttyUSB0\",\"mode\":0}\r\n");
}

TEST_F(HttpSessionTest, ARequestMayArriveInPiecesWithinTheDeadline) {
  HttpSession session(Feed, Hosts);
  const std::string request = "GET /api/sky HTTP/1.1\r\nHost: beacon\r\nAccept: */*\r\n\r\n";
  std::string answer;
  // Eight bytes a tick: the whole request within the deadline.
  for (std::size_t at = 0; at < request.size(); ++at) {
    answer += session.Receive(request.substr(at, 1));
    if (answer.empty() && at % 8 == 7) answer += session.Tick(1000);
  }
  EXPECT_EQ(Parse(answer).Status, 200) << "request of " << request.size() << " bytes";
}

TEST_F(HttpSessionTest, AHalfRequestGets408AtTheDeadline) {
  for (const std::string& half :
       {std::string(), std::string("GET / HTTP/1.1\r\nHost: b\r\n"), std::string("GET /eve")}) {
    SCOPED_TRACE(half);
    HttpSession session(Feed, Hosts);
    EXPECT_EQ(session.Receive(half), "");
    EXPECT_EQ(session.Tick(HttpSession::kRequestMs - 1), "");
    EXPECT_FALSE(session.Finished());
    EXPECT_EQ(Parse(session.Tick(1)).Status, 408);
    EXPECT_TRUE(session.Finished());
    EXPECT_EQ(session.Tick(HttpSession::kRequestMs), "");
  }
}

TEST_F(HttpSessionTest, AStreamStartsWithTheLastEpochThenCarriesOneEventPerEpoch) {
  const FixDetails epoch = MovingEpoch();
  Feed.LastEpoch = epoch;
  HttpSession session(Feed, Hosts);
  const std::string opening =
      session.Receive("GET /events HTTP/1.1\r\nHost: b\r\nAccept: text/event-stream\r\n\r\n");
  const Response answer = Parse(opening);
  ASSERT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
  EXPECT_EQ(answer.Header("Content-Length"), "");
  const std::string event =
      "event: epoch\ndata: " + TpvObject(Feed, epoch).substr(0, TpvObject(Feed, epoch).size() - 2) +
      "\ndata: " + SkyObject(Feed, epoch).substr(0, SkyObject(Feed, epoch).size() - 2) + "\n\n";
  EXPECT_EQ(answer.Body, "retry: 2000\n\n" + event);
  EXPECT_TRUE(session.Streaming());
  EXPECT_FALSE(session.Finished());

  FixDetails next = epoch;
  next.Time = "10:15:02.000";
  EXPECT_EQ(session.Report(EpochEvent(Feed, next)), EpochEvent(Feed, next));
  // A stream is never cut for its age, and what the browser sends is ignored.
  EXPECT_EQ(session.Receive("GET / HTTP/1.1\r\nHost: b\r\n\r\n"), "");
  EXPECT_EQ(session.Tick(HttpSession::kHeartbeatMs - 1000), "");
  EXPECT_EQ(session.Tick(1000), ":\n\n");
  // An event puts the heartbeat off.
  EXPECT_EQ(session.Tick(HttpSession::kHeartbeatMs - 1000), "");
  EXPECT_EQ(session.Report(EpochEvent(Feed, next)), EpochEvent(Feed, next));
  EXPECT_EQ(session.Tick(HttpSession::kHeartbeatMs - 1000), "");
  EXPECT_EQ(session.Tick(1000), ":\n\n");
  EXPECT_FALSE(session.Finished());
}

TEST_F(HttpSessionTest, OnlyStreamsGetEpochs) {
  HttpSession waiting(Feed, Hosts);
  HttpSession answered(Feed, Hosts);
  answered.Receive("GET / HTTP/1.1\r\nHost: b\r\n\r\n");
  HttpSession headOfStream(Feed, Hosts);
  EXPECT_EQ(Parse(headOfStream.Receive("HEAD /events HTTP/1.1\r\nHost: b\r\n\r\n")).Body, "");
  EXPECT_TRUE(headOfStream.Finished());
  for (HttpSession* session : {&waiting, &answered, &headOfStream})
    EXPECT_EQ(session->Report(EpochEvent(Feed, MovingEpoch())), "");
}

TEST(HttpBusyTest, TheAnswerBeyondTheLimitAsksToComeBackLater) {
  const Response answer = Parse(HttpSession::BusyAnswer());
  EXPECT_EQ(answer.Status, 503);
  EXPECT_EQ(answer.Header("Retry-After"), "10");
  EXPECT_EQ(answer.Header("Connection"), "close");
}

TEST(WebPageTest, NamesNoOtherOriginAndNoInlineScriptOrStyle) {
  for (const char* path : {"/", "/app.js", "/app.css"}) {
    SCOPED_TRACE(path);
    const WebResource* resource = FindWebResource(path);
    ASSERT_NE(resource, nullptr);
    const std::string_view body = resource->Body;
    EXPECT_EQ(body.find("http:"), std::string_view::npos);
    EXPECT_EQ(body.find("https:"), std::string_view::npos);
    EXPECT_EQ(body.find("url("), std::string_view::npos);
    EXPECT_EQ(body.find("@import"), std::string_view::npos);
  }
  const std::string_view page = FindWebResource("/")->Body;
  EXPECT_NE(page.find("<script src=\"/app.js\" defer></script>"), std::string_view::npos);
  // Only the script tag above: inline script or style would need an
  // exception in the policy.
  EXPECT_EQ(page.find("<script>"), std::string_view::npos);
  EXPECT_EQ(page.find("<style"), std::string_view::npos);
  EXPECT_EQ(page.find(" style="), std::string_view::npos);
  EXPECT_FALSE(std::regex_search(page.begin(), page.end(), std::regex("\\son[a-z]+\\s*=")));
  // No polling: the script's timers are the watchdog re-armed by events,
  // the age of the fix and the restart of a stream that was refused, and
  // nothing is fetched.
  const std::string_view script = FindWebResource("/app.js")->Body;
  EXPECT_EQ(script.find("setInterval"), std::string_view::npos);
  EXPECT_EQ(script.find("fetch("), std::string_view::npos);
  EXPECT_EQ(script.find("XMLHttpRequest"), std::string_view::npos);
}
