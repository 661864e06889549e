// The MQTT output without a broker: what [mqtt] makes of its keys, the
// messages, and how the publisher behaves when the broker fails, with a
// fake connection and timer where a failure or time must be forced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "beacon/outputs/MqttMessages.h"
#include "beacon/outputs/MqttPublisher.h"
#include "beacon/outputs/MqttSettings.h"
#include "common/MachineName.h"
#include "support/TestSupport.h"

using namespace posicast;
using interfaces::MqttFailure;

namespace {

// Checks the MQTT settings, the message texts and the publisher without a network. The settings
// tests write a small INI file, read it back and look at both the values and the warnings. The
// publisher tests go through PublisherRig, which joins the publisher to a fake connection, retry
// timer and clock and collects its notes. A test changes the rig's settings, calls Start, and then
// plays the broker by hand: ComeUp accepts the connection, Fail breaks or refuses it, and firing
// the timer lets the next attempt begin. What the publisher did is then read from the recorded
// messages, the timer's interval and the notes.
struct Published {
  std::string Topic;
  std::string Payload;
  int Qos;
  bool Retain;
  unsigned Expiry;
};

// ComeUp and Fail run the publisher's callbacks within the call, so a test can look at Sent, Notes
// or the timer on the very next line without waiting.
class FakeConnection final : public interfaces::MqttConnection {
 public:
  void Connect(const interfaces::MqttConnectOptions& options) override {
    Options = options;
    ++Connects;
    // Connecting is only a request here: the link stays down until the test calls ComeUp, which
    // leaves room to feed epochs in between.
    Up = false;
  }
  void Disconnect() override {
    Up = false;
    ++Disconnects;
  }
  bool Connected() const override { return Up; }
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               unsigned expiry) override {
    // A message offered while the link is down is refused and not recorded, so Sent holds just
    // what a broker would have been given.
    if (!Up) return false;
    Sent.push_back({topic, payload, qos, retain, expiry});
    return true;
  }
  void ComeUp() {
    // Up must be set before the callback: the publisher sends its status and latest state in
    // answer to the connect, and Publish would refuse them otherwise.
    Up = true;
    OnConnected();
  }
  // Serves for a lost connection and for an attempt that never succeeded, as it may be called
  // without a ComeUp before it. It does not count as a Disconnect, which is the publisher's own
  // act.
  void Fail(MqttFailure failure, const std::string& detail = "x") {
    Up = false;
    OnFailed(failure, detail);
  }
  std::vector<std::string> Topics() const {
    std::vector<std::string> topics;
    for (const Published& p : Sent) topics.push_back(p.Topic);
    return topics;
  }

  interfaces::MqttConnectOptions Options;
  std::vector<Published> Sent;
  int Connects = 0;
  int Disconnects = 0;
  bool Up = false;
};

// A fix that is good by every sign: GGA has a fix, RMC status is A and GSA mode is 3. Tests spoil
// a single field of it to see what that field alone decides.
FixDetails FixAt(const std::string& time, double hdop = 0.9) {
  FixDetails epoch;
  epoch.Date = "2024-05-01";
  epoch.Time = time;
  epoch.Latitude = 48.1173;
  epoch.Longitude = 11.5167;
  epoch.AltitudeMsl = 545.4;
  epoch.SpeedKnots = 22.4;
  epoch.Course = 84.4;
  epoch.Quality = 1;
  epoch.GgaFix = true;
  epoch.RmcStatus = 'A';
  epoch.GsaMode = 3;
  epoch.Hdop = hdop;
  return epoch;
}

// Publisher is declared after the connection, timer and clock it is built from, so they exist
// before it and outlive it. The rig is also the sink for the publisher's notes by its own address,
// so it must stay where it was built.
struct PublisherRig : common::NoteSink {
  void Note(const std::string& text) override { Notes.push_back(text); }
  PublisherRig() {
    Settings.Host = "broker.example";
    Settings.Id = "van1";
    Settings.ClientId = "posicast-van1";
    Feed.DevicePath = "/dev/ttyUSB0";
    Publisher.Notes = this;
  }
  void Start() { Publisher.Start(Settings, Feed); }
  void Epoch(const FixDetails& epoch) {
    // The feed is brought up to date before the report, so the publisher finds the same epoch in
    // the feed given to Start as in the argument.
    Feed.LastEpoch = epoch;
    Publisher.Report(epoch);
  }

  FakeConnection Connection;
  FakeTimer Retry;
  FakeClock Clock;
  MqttSettings Settings;
  GpsdFeed Feed;
  MqttPublisher Publisher{Connection, Retry, Clock};
  std::vector<std::string> Notes;
};

// Replaces settings as a whole, so a test can reuse one object for several files without values
// left from the one before. The warnings come back in the order they were given.
std::vector<std::string> ReadWarnings(const std::string& text, MqttSettings& settings,
                                      const TempDir& dir) {
  WriteFileText(dir / "posicast.ini", text);
  std::vector<std::string> notes;
  settings = ReadMqttSettings(common::IniFile((dir / "posicast.ini").string()),
                              [&notes](const std::string& note) { notes.push_back(note); });
  return notes;
}

}  // namespace

TEST(MqttSettingsTest, BrokerUrlsOfBothSchemes) {
  struct Case {
    const char* Url;
    bool Taken;
    const char* Host;
    int Port;
    bool Tls;
  };
  const Case cases[] = {
      {"mqtt://broker.lan", true, "broker.lan", 1883, false},
      {"mqtts://broker.lan", true, "broker.lan", 8883, true},
      {"mqtt://10.0.0.2:1884", true, "10.0.0.2", 1884, false},
      {"mqtts://[::1]:8884/", true, "::1", 8884, true},
      {"mqtt://[fe80::1]", true, "fe80::1", 1883, false},
      {"broker.lan", false, "", 0, false},
      {"tcp://broker.lan", false, "", 0, false},
      {"mqtt://", false, "", 0, false},
      {"mqtt://broker.lan:", false, "", 0, false},
      {"mqtt://broker.lan:65536", false, "", 0, false},
      {"mqtt://broker.lan:0", false, "", 0, false},
      {"mqtt://user@broker.lan", false, "", 0, false},
      {"mqtt://[::1", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    MqttSettings settings;
    ASSERT_EQ(ParseBrokerUrl(c.Url, settings), c.Taken);
    // The remaining columns of a refused URL are fillers and are not compared.
    if (!c.Taken) continue;
    EXPECT_EQ(settings.Host, c.Host);
    EXPECT_EQ(settings.Port, c.Port);
    EXPECT_EQ(settings.Tls, c.Tls);
  }
}

TEST(MqttSettingsTest, DefaultsFollowTheId) {
  TempDir dir;
  MqttSettings settings;
  EXPECT_TRUE(ReadWarnings("[mqtt]\nbroker=mqtt://b\nid=boat7\n", settings, dir).empty());
  EXPECT_EQ(settings.ClientId, "posicast-boat7");
  // The tracker id is the first two characters of the id: boat7 gives bo.
  EXPECT_EQ(settings.Tid, "bo");
  EXPECT_EQ(settings.Prefix, "posicast");
  EXPECT_TRUE(settings.Tpv);
  EXPECT_FALSE(settings.OwnTracks);
  EXPECT_TRUE(settings.Retain);
  EXPECT_EQ(settings.KeepAlive, 30);
  // No id: the machine's name.
  ReadWarnings("[mqtt]\nbroker=mqtt://b\n", settings, dir);
  // A machine may have no name to offer; then there is nothing to compare with.
  if (!common::MachineName().empty()) {
    EXPECT_EQ(settings.Id, common::MachineName());
  }
  // No broker: off, whatever else is set.
  EXPECT_TRUE(ReadWarnings("[mqtt]\nid=x\n", settings, dir).empty());
  EXPECT_FALSE(settings.On());
}

TEST(MqttSettingsTest, BadInputIsNamedAndMqttGoesOffOnlyWithoutWhatItNeeds) {
  TempDir dir;
  WriteFileText(dir / "secret", "s3cret\n");
  ::chmod((dir / "secret").c_str(), 0600);
  WriteFileText(dir / "open-secret", "s3cret");
  ::chmod((dir / "open-secret").c_str(), 0644);
  const std::string secret = (dir / "secret").string();
  // On separates two kinds of fault. A password or CA file that is missing turns MQTT off, while a
  // bad qos, tid, format or id, or a password file others may read, costs a warning and MQTT stays
  // on.
  struct Case {
    std::string Lines;
    std::string Warning;  // part of the one warning; empty for none
    bool On;
  };
  const std::vector<Case> cases = {
      {"broker=broker.lan", "[mqtt] broker=broker.lan: expected mqtt://host[:port]", false},
      {"broker=mqtt://b\npasswordfile=" + (dir / "missing").string(), "passwordfile=", false},
      {"broker=mqtt://b\ncafile=" + (dir / "missing").string(), "cafile=", false},
      {"broker=mqtt://b\npasswordfile=" + (dir / "open-secret").string(),
       "others than its owner may read it", true},
      {"broker=mqtt://b\nid=bo\ntid=abc", "tid=abc: expected two characters; using bo", true},
      {"broker=mqtt://b\nqos=3", "qos=3: expected 0, 1 or 2; using 0", true},
      {"broker=mqtt://b\nformats=tpv,gpx", "formats=tpv,gpx", true},
      {"broker=mqtt://b\nid=a/b", "id=a/b: expected a name without /", true},
      {"broker=mqtt://b\npassword=hunter2", "password: a password is read only from", true},
      {"broker=mqtt://b\npasswordfile=" + secret, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    MqttSettings settings;
    const std::vector<std::string> notes = ReadWarnings("[mqtt]\n" + c.Lines + "\n", settings, dir);
    EXPECT_EQ(settings.On(), c.On);
    std::string all;
    // Warnings may name a key or a file but must not show a password, neither the one written in
    // the INI file nor the one read from a password file.
    for (const std::string& note : notes) {
      all += note + "\n";
      EXPECT_TRUE(note.starts_with("warning: ")) << note;
      EXPECT_EQ(note.find("hunter2"), std::string::npos) << note;
      EXPECT_EQ(note.find("s3cret"), std::string::npos) << note;
    }
    if (c.Warning.empty()) {
      EXPECT_TRUE(notes.empty()) << all;
    } else {
      // One fault gives one warning, so a fallback value must not set off a second.
      EXPECT_EQ(notes.size(), 1U) << all;
      EXPECT_NE(all.find(c.Warning), std::string::npos) << all;
    }
  }
  MqttSettings settings;
  ReadWarnings("[mqtt]\nbroker=mqtt://b\npasswordfile=" + secret + "\n", settings, dir);
  EXPECT_EQ(settings.Password, "s3cret");  // without the file's line end
}

TEST(MqttMessagesTest, OwnTracksLocationOnlyWithAFixAndNeverWithoutAccuracy) {
  // A fixed time passed in as now, so that the fallback for a fix without a date can be compared
  // exactly.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const nlohmann::json location =
      nlohmann::json::parse(OwnTracksLocation(FixAt("12:35:19.000"), "va", now));
  EXPECT_EQ(location["_type"], "location");
  EXPECT_DOUBLE_EQ(location["lat"].get<double>(), 48.1173);
  EXPECT_DOUBLE_EQ(location["lon"].get<double>(), 11.5167);
  EXPECT_EQ(location["tst"], 1714566919);  // 2024-05-01T12:35:19Z: the fix's time
  EXPECT_EQ(location["acc"], 17);          // HDOP 0.9 as gpsd's eph
  // 22.4 knots times 1.852 is 41.48 km/h, sent as the whole number 41. Course and altitude are
  // whole too: 84.4 becomes 84 and 545.4 becomes 545.
  EXPECT_EQ(location["vel"], 41);          // 22.4 knots in km/h
  EXPECT_EQ(location["cog"], 84);
  EXPECT_EQ(location["alt"], 545);
  EXPECT_EQ(location["tid"], "va");

  // An HDOP of 0 would claim a perfect position; the accuracy is still sent, as 1 and not 0.
  FixDetails perfect = FixAt("12:35:19.000", 0.0);
  perfect.Date.clear();
  const nlohmann::json undated = nlohmann::json::parse(OwnTracksLocation(perfect, "va", now));
  EXPECT_EQ(undated["acc"], 1);
  EXPECT_EQ(undated["tst"], 1700000000);  // no date: now

  FixDetails lost = FixAt("12:35:19.000");
  // RMC status V alone is enough to lose the fix, although the GGA and GSA fields still say it is
  // good. Both builders then return an empty text in place of a message.
  lost.RmcStatus = 'V';
  EXPECT_EQ(OwnTracksLocation(lost, "va", now), "");
  EXPECT_EQ(HomeAssistantAttributes(lost), "");
  const nlohmann::json attributes = nlohmann::json::parse(HomeAssistantAttributes(FixAt("1")));
  EXPECT_GT(attributes["gps_accuracy"].get<double>(), 0);
}

TEST(MqttPublisherTest, OnlineOnEachConnectThenTheLatestStateAndNoBacklog) {
  PublisherRig rig;
  rig.Settings.OwnTracks = rig.Settings.HomeAssistant = true;
  rig.Start();
  // The will is handed over with the connect options because the broker has to know it before the
  // link breaks: it is the broker that publishes offline when the beacon vanishes.
  EXPECT_EQ(rig.Connection.Options.WillTopic, "posicast/van1/status");
  EXPECT_EQ(rig.Connection.Options.WillPayload, "offline");
  // The broker is away: epochs are dropped, only the latest counts.
  rig.Epoch(FixAt("12:00:00.000"));
  rig.Epoch(FixAt("12:00:01.000"));
  EXPECT_TRUE(rig.Connection.Sent.empty());
  rig.Connection.ComeUp();
  // The order matters to this comparison: status first, then the Home Assistant configuration,
  // then the state messages.
  const std::vector<std::string> expected = {
      "posicast/van1/status",    "homeassistant/device_tracker/posicast_van1/config",
      "posicast/van1/tpv",       "posicast/van1/sky",
      "owntracks/posicast/van1", "posicast/van1/location"};
  EXPECT_EQ(rig.Connection.Topics(), expected);
  EXPECT_EQ(rig.Connection.Sent[0].Payload, "online");
  // Retained, so that a client subscribing later still learns the beacon is online.
  EXPECT_EQ(rig.Connection.Sent[0].Qos, 1);
  EXPECT_TRUE(rig.Connection.Sent[0].Retain);
  // Index 2 is the TPV message. It carries 12:00:01, the second of the two epochs fed while the
  // link was down; the first one is not sent late.
  EXPECT_NE(rig.Connection.Sent[2].Payload.find("\"time\":\"2024-05-01T12:00:01.000Z\""),
            std::string::npos);
  EXPECT_FALSE(rig.Connection.Sent[2].Payload.ends_with("\n"));

  rig.Connection.Fail(MqttFailure::Lost);
  rig.Epoch(FixAt("12:00:02.000"));
  // Cleared before the timer fires, so what follows belongs to the second connection alone.
  rig.Connection.Sent.clear();
  rig.Retry.Fire();
  // One connect from Start and one from the retry timer.
  EXPECT_EQ(rig.Connection.Connects, 2);
  rig.Connection.ComeUp();
  ASSERT_EQ(rig.Connection.Sent.size(), expected.size());
  EXPECT_EQ(rig.Connection.Sent[0].Payload, "online");
  EXPECT_NE(rig.Connection.Sent[2].Payload.find("12:00:02"), std::string::npos);

  rig.Connection.Sent.clear();
  // A clean disconnect makes the broker discard the will, so Stop has to publish offline itself,
  // and while the link is still up.
  rig.Publisher.Stop();
  ASSERT_EQ(rig.Connection.Sent.size(), 1U);
  EXPECT_EQ(rig.Connection.Sent[0].Payload, "offline");
  EXPECT_TRUE(rig.Connection.Sent[0].Retain);
  EXPECT_EQ(rig.Connection.Disconnects, 1);
}

TEST(MqttPublisherTest, RetriesBackOffToAMinuteWithJitterAndStartOverAfterAConnect) {
  PublisherRig rig;
  rig.Start();
  // Seconds, doubling from 1 to 32; the next step would be 64 and is held at 60.
  const unsigned bases[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (int round = 0; round < 2; ++round) {
    for (const unsigned base : bases) {
      rig.Connection.Fail(MqttFailure::Refused);
      SCOPED_TRACE(base);
      EXPECT_TRUE(rig.Retry.IsActive());
      // The jitter only shortens the wait, by at most a fifth: for a base of 4 the interval lies
      // between 3200 and 4000 ms.
      EXPECT_LE(rig.Retry.Interval(), base * 1000);
      EXPECT_GE(rig.Retry.Interval(), base * 800);
      rig.Retry.Fire();
      EXPECT_FALSE(rig.Retry.IsActive());
    }
    // A successful connect resets the delay, so the second round must start at 1 second again and
    // not at 60.
    rig.Connection.ComeUp();
  }
}

TEST(MqttPublisherTest, BeaconsThatLostOneBrokerDoNotComeBackTogether) {
  PublisherRig one;
  PublisherRig other;
  one.Start();
  other.Start();
  int apart = 0;
  for (int i = 0; i < 8; ++i) {
    one.Connection.Fail(MqttFailure::Lost);
    other.Connection.Fail(MqttFailure::Lost);
    apart += one.Retry.Interval() != other.Retry.Interval() ? 1 : 0;
  }
  // Two random intervals may coincide now and then, so up to two of the eight pairs are allowed to
  // be equal.
  EXPECT_GE(apart, 6);
}

TEST(MqttPublisherTest, EachKindOfFailureIsToldOnceUntilItChanges) {
  PublisherRig rig;
  rig.Settings.Username = "van1";
  rig.Start();
  rig.Connection.Fail(MqttFailure::HostUnknown, "Name or service not known");
  rig.Connection.Fail(MqttFailure::HostUnknown, "Name or service not known");
  rig.Connection.Fail(MqttFailure::Refused, "Connection refused");
  rig.Connection.Fail(MqttFailure::Refused, "Connection refused");
  rig.Connection.Fail(MqttFailure::NotAuthorised, "Bad user name or password");
  rig.Connection.ComeUp();
  rig.Connection.Fail(MqttFailure::Lost, "Connection reset by peer");
  // Refused was told before, but a connect and a loss have come between, so it is told again.
  rig.Connection.Fail(MqttFailure::Refused, "Connection refused");
  rig.Connection.ComeUp();
  rig.Publisher.PublishDenied("posicast/van1/status", "Not authorized");
  rig.Publisher.PublishDenied("posicast/van1/status", "Not authorized");
  // Eleven events make eight notes: the second HostUnknown, the second Refused in a row and the
  // second denied message on the same topic are left out.
  const std::vector<std::string> expected = {
      "mqtt: mqtt://broker.example:1883: host unknown (Name or service not known); check the "
      "host name of broker in [mqtt]; trying again",
      "mqtt: mqtt://broker.example:1883: cannot connect (Connection refused); is the broker "
      "running, and are host and port in broker right?; trying again",
      "mqtt: mqtt://broker.example:1883: not authorised (Bad user name or password); check "
      "username and passwordfile in [mqtt]; trying again",
      "mqtt: publishing to mqtt://broker.example:1883 as posicast/van1",
      "mqtt: mqtt://broker.example:1883: connection lost (Connection reset by peer); connecting "
      "again",
      "mqtt: mqtt://broker.example:1883: cannot connect (Connection refused); is the broker "
      "running, and are host and port in broker right?; trying again",
      "mqtt: publishing to mqtt://broker.example:1883 as posicast/van1",
      "mqtt: the broker refused a message on posicast/van1/status (Not authorized); check the "
      "broker's ACL for user van1",
  };
  EXPECT_EQ(rig.Notes, expected);
}

TEST(MqttPublisherTest, IntervalSpacesPositionsOutAndExpiryOnlyOnRetainedOnes) {
  PublisherRig rig;
  rig.Settings.Interval = 5;
  rig.Settings.Expiry = 600;
  rig.Start();
  rig.Connection.ComeUp();
  int sent = 0;
  for (int second = 0; second < 12; ++second) {
    // Also drops what the connect itself sent, so the online status is neither counted nor checked
    // for its expiry.
    rig.Connection.Sent.clear();
    // The fix time is the same in each round, so the spacing can only come from the rig's clock.
    rig.Epoch(FixAt("12:00:00.000"));
    // Counts the epochs that sent something, not the messages, as one epoch may send several.
    sent += rig.Connection.Sent.empty() ? 0 : 1;
    for (const Published& p : rig.Connection.Sent) EXPECT_EQ(p.Expiry, 600U);
    rig.Clock.AdvanceMs(1000);
  }
  EXPECT_EQ(sent, 3);  // at 0, 5 and 10 s

  PublisherRig unretained;
  unretained.Settings.Retain = false;
  unretained.Settings.Expiry = 600;
  unretained.Settings.Qos = 1;
  unretained.Start();
  unretained.Connection.ComeUp();
  unretained.Epoch(FixAt("12:00:00.000"));
  ASSERT_FALSE(unretained.Connection.Sent.empty());
  // The expiry of 600 is set here too, yet a message that is not retained goes out with 0.
  EXPECT_EQ(unretained.Connection.Sent.back().Expiry, 0U);
  EXPECT_EQ(unretained.Connection.Sent.back().Qos, 1);
  EXPECT_FALSE(unretained.Connection.Sent.back().Retain);
}
