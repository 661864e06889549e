// The jsonport's session as bytes in, bytes out: the commands a gpsd client
// sends, what it gets back, and the reports of an epoch.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/receiver/FixDetails.h"

using namespace posicast;
using Json = nlohmann::json;

namespace {

// The objects of the answer, each checked to be one line with CR LF.
std::vector<Json> Objects(const std::string& out) {
  std::vector<Json> objects;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << out;
    if (end == std::string::npos) break;
    objects.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 2;
  }
  return objects;
}

std::vector<std::string> Classes(const std::string& out) {
  std::vector<std::string> classes;
  for (const Json& o : Objects(out)) classes.push_back(o.at("class").get<std::string>());
  return classes;
}

FixDetails Epoch(const std::vector<std::string>& sentences) {
  FixDetailsDecoder decoder;
  for (const std::string& s : sentences) decoder.Decode(s);
  return decoder.Current();
}

const std::vector<std::string> kFix = {
    "$GPRMC,123519.50,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W\r",
    "$GPGGA,123519.50,4807.038,N,01131.000,W,2,08,0.9,545.4,M,46.9,M,,\r",
    "$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1\r", "$GPGSV,1,1,03,04,40,083,46,05,17,308,,07,,,30\r"};

struct CommandCase {
  const char* name;
  std::vector<std::string> chunks;  // as the client's bytes arrive
  std::vector<std::string> classes;
};

class GpsdJsonCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(GpsdJsonCommandTest, Answers) {
  GpsdFeed feed;
  feed.DevicePath = "/dev/ttyACM0";
  GpsdJsonSession session(feed);
  std::string out;
  for (const std::string& chunk : GetParam().chunks) out += session.Receive(chunk);
  EXPECT_EQ(Classes(out), GetParam().classes) << out;
  EXPECT_FALSE(session.CutOff());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, GpsdJsonCommandTest,
    testing::Values(
        CommandCase{"WatchAsGpspipeSendsIt",
                    {"?WATCH={\"enable\":true,\"json\":true};"},
                    {"DEVICES", "WATCH"}},
        CommandCase{"WatchWithLineEnd", {"?WATCH={\"enable\":true}\n"}, {"DEVICES", "WATCH"}},
        CommandCase{"WatchOfTheDevice",
                    {"?WATCH={\"enable\":true,\"device\":\"/dev/ttyACM0\"};"},
                    {"DEVICES", "WATCH"}},
        // As gpsd: "No such device as /dev/nonexistent", and no watching.
        CommandCase{"WatchOfAnotherDevice",
                    {"?WATCH={\"enable\":true,\"device\":\"/dev/nonexistent\"};?POLL;"},
                    {"ERROR", "POLL"}},
        CommandCase{"CommandsInPieces",
                    {"?WAT", "CH={\"ena", "ble\":true}", ";?POL", "L;\r\n?VERSION;"},
                    {"DEVICES", "WATCH", "POLL", "VERSION"}},
        CommandCase{"DevicesAndDevice", {"?DEVICES;?DEVICE;\n"}, {"DEVICES", "DEVICE"}},
        CommandCase{"DeviceSettingsAnsweredWithTheDevice", {"?DEVICE={\"bps\":9600};"}, {"DEVICE"}},
        CommandCase{"UnknownCommand", {"?FOO;\n?VERSION;"}, {"ERROR", "VERSION"}},
        CommandCase{"NotACommand", {"hello\n?VERSION;"}, {"ERROR", "VERSION"}},
        CommandCase{"BadJson", {"?WATCH={enable:true}\n?VERSION;"}, {"ERROR", "VERSION"}},
        CommandCase{"BadJsonEndedBySemicolon", {"?WATCH={x;?VERSION;"}, {"ERROR", "VERSION"}},
        CommandCase{"NotAnObject", {"?WATCH=[true];"}, {"ERROR"}},
        CommandCase{"WrongTypeOfFlag", {"?WATCH={\"enable\":1};"}, {"ERROR"}},
        CommandCase{"RawOutOfRange", {"?WATCH={\"raw\":3};"}, {"ERROR"}},
        CommandCase{"UnfinishedCommandWaits", {"?WATCH={\"enable\":tr"}, {}},
        CommandCase{"BlankLinesAndStraySemicolons", {"\r\n;; \n"}, {}}),
    [](const testing::TestParamInfo<CommandCase>& param) { return param.param.name; });

// Numbers that no double holds end the parse with another kind of error
// than bad syntax: each must still be answered, and the session go on.
TEST(GpsdJsonSessionTest, NumbersBeyondADoubleAreAnErrorUnderEveryCommand) {
  const char* const commands[] = {"WATCH", "POLL", "VERSION", "DEVICES", "DEVICE", "FOO"};
  const char* const arguments[] = {R"({"json":1e400})", R"({"json":-1e309})",
                                   R"({"enable":true,"x":[1E999]})", R"({"x":{"y":-2e308}})",
                                   R"({"device":"/dev/x","bps":1e1000})"};
  const char* const ends[] = {";", "\n", ";\r\n"};
  for (const char* command : commands) {
    for (const char* argument : arguments) {
      for (const char* end : ends) {
        const std::string input = std::string("?") + command + "=" + argument + end;
        SCOPED_TRACE(input);
        GpsdFeed feed;
        GpsdJsonSession session(feed);
        std::string out;
        ASSERT_NO_THROW(out = session.Receive(input));
        const std::vector<Json> objects = Objects(out);
        ASSERT_EQ(objects.size(), 1u) << out;
        EXPECT_EQ(objects[0].at("class"), "ERROR") << out;
        EXPECT_EQ(Classes(session.Receive("?VERSION;")), std::vector<std::string>{"VERSION"});
        EXPECT_FALSE(session.Watching());
      }
    }
  }
  // A command after it on the same line is still answered.
  GpsdFeed feed;
  GpsdJsonSession session(feed);
  EXPECT_EQ(Classes(session.Receive("?WATCH={\"json\":1e400};?VERSION;\n")),
            (std::vector<std::string>{"ERROR", "VERSION"}));
}

TEST(GpsdJsonSessionTest, WatcherGetsTpvAndSkyOfEachEpoch) {
  GpsdFeed feed;
  feed.DevicePath = "/dev/ttyACM0";
  GpsdJsonSession session(feed);
  const std::string reports = EpochReports(feed, Epoch(kFix));
  EXPECT_EQ(session.Report(reports), "");
  session.Receive("?WATCH={\"enable\":true,\"json\":true};");
  const std::string report = session.Report(reports);
  // Clients that look for the class before parsing find it first.
  EXPECT_EQ(report.rfind("{\"class\":\"TPV\",", 0), 0U) << report;
  const std::vector<Json> objects = Objects(report);
  ASSERT_EQ(objects.size(), 2U);
  const Json& tpv = objects[0];
  EXPECT_EQ(tpv["class"], "TPV");
  EXPECT_EQ(tpv["device"], "/dev/ttyACM0");
  EXPECT_EQ(tpv["mode"], 3);
  EXPECT_EQ(tpv["status"], 2);
  EXPECT_EQ(tpv["time"], "1994-03-23T12:35:19.500Z");
  EXPECT_DOUBLE_EQ(tpv["lat"].get<double>(), 48.1173);
  EXPECT_DOUBLE_EQ(tpv["lon"].get<double>(), -11.516666667);
  EXPECT_DOUBLE_EQ(tpv["altMSL"].get<double>(), 545.4);
  EXPECT_DOUBLE_EQ(tpv["altHAE"].get<double>(), 592.3);
  EXPECT_DOUBLE_EQ(tpv["speed"].get<double>(), 11.524);
  EXPECT_DOUBLE_EQ(tpv["track"].get<double>(), 84.4);
  // GSA's HDOP; the RMC before the GGA has no mode, which is no DGPS here.
  EXPECT_DOUBLE_EQ(tpv["eph"].get<double>(), 24.7);
  const Json& sky = objects[1];
  EXPECT_EQ(sky["class"], "SKY");
  EXPECT_EQ(sky["nSat"], 0);  // no epoch was completed: no whole set yet
  EXPECT_EQ(sky["uSat"], 2);
  EXPECT_DOUBLE_EQ(sky["pdop"].get<double>(), 2.5);
}

TEST(GpsdJsonSessionTest, GstIsReportedBetweenTpvAndSkyAndPolled) {
  GpsdFeed feed;
  std::vector<std::string> sentences = kFix;
  sentences.push_back("$GPGST,123519.50,1.2,3.4,2.1,45.0,1.5,2.5,3.0\r");
  feed.LastEpoch = Epoch(sentences);
  EXPECT_EQ(Classes(EpochReports(feed, *feed.LastEpoch)),
            (std::vector<std::string>{"TPV", "GST", "SKY"}));
  GpsdJsonSession session(feed);
  const Json poll = Objects(session.Receive("?POLL;"))[0];
  ASSERT_EQ(poll["gst"].size(), 1U);
  EXPECT_EQ(poll["gst"][0]["time"], "1994-03-23T12:35:19.500Z");
  EXPECT_DOUBLE_EQ(poll["gst"][0]["lon"].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ(poll["gst"][0]["alt"].get<double>(), 3.0);
  // Without a GST, none.
  feed.LastEpoch = Epoch(kFix);
  EXPECT_TRUE(Objects(session.Receive("?POLL;"))[0]["gst"].empty());
}

// Climb, eps and epc come from two epochs: the one before must have a
// time, and midnight between them is one second, not minus a day.
TEST(GpsdJsonSessionTest, TwoEpochsAcrossMidnightGiveClimbAndSpeedErrors) {
  struct : EpochEvents {
    void EpochComplete(const FixDetails& epoch) override { Epochs.push_back(epoch); }
    std::vector<FixDetails> Epochs;
  } completed;
  FixDetailsDecoder decoder(&completed);
  std::vector<FixDetails>& epochs = completed.Epochs;
  for (const char* sentence : {
           "$GPRMC,235959,A,4807.038,N,01131.000,E,0.0,,311224,,\r",
           "$GPGGA,235959,4807.038,N,01131.000,E,1,04,1.0,500.0,M,46.9,M,,\r",
           "$GPGSA,A,3,04,05,09,12,,,,,,,,,2.0,1.0,1.5\r",
           "$GPGSV,1,1,04,04,40,083,46,05,17,308,41,09,07,344,39,12,77,055,45\r",
           "$GPRMC,000000,A,4807.038,N,01131.000,E,0.0,,010125,,\r",
           "$GPGGA,000000,4807.038,N,01131.000,E,1,04,1.0,502.5,M,46.9,M,,\r",
           "$GPGSA,A,3,04,05,09,12,,,,,,,,,2.0,1.0,2.5\r",
           "$GPGSV,1,1,04,04,40,083,46,05,17,308,41,09,07,344,39,12,77,055,45\r",
       })
    decoder.Decode(sentence);
  ASSERT_EQ(epochs.size(), 2U);
  GpsdFeed feed;
  const Json first = Objects(TpvObject(feed, epochs[0]))[0];
  EXPECT_FALSE(first.contains("climb"));
  EXPECT_FALSE(first.contains("eps"));
  const Json second = Objects(TpvObject(feed, epochs[1]))[0];
  EXPECT_EQ(second["time"], "2025-01-01T00:00:00.000Z");
  EXPECT_DOUBLE_EQ(second["climb"].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ(second["epv"].get<double>(), 57.5);
  EXPECT_DOUBLE_EQ(second["epc"].get<double>(), 92.0);  // 1.5 and 2.5 × 23 m, in 1 s
  // Two places, each as far off as the larger axis error.
  EXPECT_NEAR(second["eps"].get<double>(),
              2 * std::max(second["epx"].get<double>(), second["epy"].get<double>()), 0.011);
}

TEST(GpsdJsonSessionTest, NoFixIsModeOneWithoutAPlace) {
  GpsdFeed feed;
  const std::vector<Json> objects = Objects(
      TpvObject(feed, Epoch({"$GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,\r"})));
  ASSERT_EQ(objects.size(), 1U);
  EXPECT_EQ(objects[0]["mode"], 1);
  EXPECT_FALSE(objects[0].contains("lat"));
  EXPECT_FALSE(objects[0].contains("time"));  // no date without an RMC
}

TEST(GpsdJsonSessionTest, NmeaWatcherGetsTheSentencesWithOneCrLf) {
  GpsdFeed feed;
  GpsdJsonSession session(feed);
  EXPECT_EQ(session.Relay("$GPGGA,1*00\r"), "");
  session.Receive("?WATCH={\"enable\":true,\"nmea\":true};");
  EXPECT_EQ(session.Relay("$GPGGA,1*00\r"), "$GPGGA,1*00\r\n");
  EXPECT_EQ(session.Report(EpochReports(feed, Epoch(kFix))), "");  // NMEA alone: no JSON reports
  session.Receive("?WATCH={\"enable\":false};");
  EXPECT_EQ(session.Relay("$GPGGA,1*00\r"), "");
}

TEST(GpsdJsonSessionTest, DeviceNameIsEscapedAndBadBytesReplaced) {
  GpsdFeed feed;
  feed.DevicePath = std::string("/dev/\"gps\"\x01\xff\n", 13);
  const std::vector<Json> objects = Objects(DevicesObject(feed) + DeviceObject(feed));
  ASSERT_EQ(objects.size(), 2U);
  EXPECT_EQ(objects[1]["path"].get<std::string>(), "/dev/\"gps\"\x01\xEF\xBF\xBD\n");
}

TEST(GpsdJsonSessionTest, ClientThatNeverEndsACommandIsCutOff) {
  GpsdFeed feed;
  GpsdJsonSession session(feed);
  const std::string kilobyte = "?WATCH={\"device\":\"" + std::string(1000, 'x');
  std::size_t sent = 0;
  while (!session.CutOff() && sent <= GpsdJsonSession::kMaxPendingInput + 1000) {
    EXPECT_EQ(session.Receive(sent == 0 ? kilobyte : std::string(1000, 'x')), "");
    sent += 1000;
  }
  EXPECT_TRUE(session.CutOff());
  EXPECT_GT(sent, GpsdJsonSession::kMaxPendingInput);
  EXPECT_EQ(session.Receive("?VERSION;"), "");
}

TEST(GpsdJsonSessionTest, PollHoldsTheLastEpoch) {
  GpsdFeed feed;
  GpsdJsonSession session(feed);
  Json poll = Objects(session.Receive("?POLL;"))[0];
  EXPECT_EQ(poll["active"], 0);
  EXPECT_TRUE(poll["tpv"].empty());
  feed.Activated = "2026-01-01T00:00:00.000Z";
  feed.LastEpoch = Epoch(kFix);
  poll = Objects(session.Receive("?POLL;"))[0];
  EXPECT_EQ(poll["active"], 1);
  EXPECT_EQ(poll["time"], "1994-03-23T12:35:19.500Z");
  ASSERT_EQ(poll["tpv"].size(), 1U);
  EXPECT_EQ(poll["tpv"][0]["mode"], 3);
  ASSERT_EQ(poll["sky"].size(), 1U);
}

}  // namespace
