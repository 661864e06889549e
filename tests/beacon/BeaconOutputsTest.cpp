// The outputs beside the main port as the service starts them from
// "posicast.ini": off without their keys, and what a client of each sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BeaconRig.h"
#include "beacon/outputs/BeaconOutputs.h"
#include "interfaces/DatagramSender.h"
#include "interfaces/RefclockMemory.h"

using namespace posicast;

namespace {

// chrony's socket: records each datagram and fails while told to.
class RecordingSender final : public interfaces::DatagramSender {
 public:
  std::string Send(const std::string& path, std::string_view datagram) override {
    Sent.emplace_back(path, std::string(datagram));
    return Error;
  }
  std::vector<std::pair<std::string, std::string>> Sent;
  std::string Error;
};

// chrony's shared memory: records each sample and fails while told to.
class RecordingRefclock final : public interfaces::RefclockMemory {
 public:
  struct Sample {
    int Unit;
    std::chrono::system_clock::time_point Clock;
    std::chrono::system_clock::time_point Received;
  };
  std::string Write(int unit, std::chrono::system_clock::time_point clock,
                    std::chrono::system_clock::time_point received) override {
    Written.push_back({unit, clock, received});
    return Error;
  }
  std::vector<Sample> Written;
  std::string Error;
};

// The outputs beside the main port, wired as the beacon wires them.
struct OutputsRig {
  OutputsRig() { Beacon.ReceiverLink->Receiver().AddEvents(Outputs); }
  ~OutputsRig() { Beacon.ReceiverLink->Receiver().RemoveEvents(Outputs); }
  void Start(const std::vector<std::string>& args = {}, const std::string& gpsdLines = "") {
    Beacon.Start(args, gpsdLines);
    common::RunGuarded([&] { Outputs.Start(Beacon.Settings.Outputs); });
  }

  BeaconRig Beacon;
  RecordingSender Chrony;
  RecordingRefclock ChronyShm;
  platform::QtListeningSocket NmeaListener;
  platform::QtListeningSocket JsonListener;
  BeaconOutputs Outputs{NmeaListener, JsonListener, Chrony, ChronyShm, Beacon.View};
};

const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string kNextGga =
    "$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4F\r\n";

TEST(BeaconOutputsTest, WithoutTheirKeysNothingIsOpenedOrSent) {
  OutputsRig rig;
  rig.Start();
  rig.Beacon.Feed(kRmc + kGga);
  rig.Beacon.Feed(kNextGga);
  EXPECT_FALSE(rig.Outputs.NmeaOpen());
  EXPECT_FALSE(rig.Outputs.JsonOpen());
  EXPECT_EQ(rig.NmeaListener.LocalPort(), 0);
  EXPECT_EQ(rig.JsonListener.LocalPort(), 0);
  EXPECT_TRUE(rig.Chrony.Sent.empty());
  EXPECT_EQ(rig.Beacon.View.Notes.size(), 1U) << rig.Beacon.View.Notes.back();  // the port
}

TEST(BeaconOutputsTest, NmeaClientsGetEverySentenceInRawModeToo) {
  for (const char* rawmode : {"no", "yes"}) {
    SCOPED_TRACE(rawmode);
    OutputsRig rig;
    rig.Start({}, std::string("rawmode=") + rawmode + "\nnmeaport=0\nnmeaclients=1\n");
    ASSERT_TRUE(rig.Outputs.NmeaOpen());
    EXPECT_EQ(rig.Beacon.View.Notes.back(),
              "nmeaport: listening on port " + std::to_string(rig.NmeaListener.LocalPort()));
    TestClient client;
    ASSERT_TRUE(client.Connect(rig.NmeaListener.LocalPort()));
    // Beyond nmeaclients the connection is closed without a word.
    TestClient second;
    ASSERT_TRUE(second.Connect(rig.NmeaListener.LocalPort()));
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_EQ(second.Received(), "");
    // A receiver that ends its lines LF CR, and one with a damaged line.
    rig.Beacon.Feed(kGga + "\n$GPGSV,1,1,00*79\n\r$GPG\x01SA,A,1*00\r");
    ASSERT_TRUE(client.WaitForLines(2));
    EXPECT_EQ(client.Received(), kGga + "$GPGSV,1,1,00*79\r\n");
  }
}

// The warning about a count that is no count names the default: the
// default is what serves, not a limit of none.
TEST(BeaconOutputsTest, AClientCountBelowZeroServesTheDefault) {
  for (const char* lines : {"nmeaport=0\nnmeaclients=-1\n", "jsonport=0\njsonclients=-5\n"}) {
    SCOPED_TRACE(lines);
    OutputsRig rig;
    rig.Start({}, lines);
    const bool json = rig.Outputs.JsonOpen();
    TestClient client;
    ASSERT_TRUE(client.Connect(json ? rig.JsonListener.LocalPort() : rig.NmeaListener.LocalPort()));
    if (json) {
      EXPECT_TRUE(client.WaitForLines(1)) << "greeted";
    } else {
      // Sentences until one reaches the client, which is accepted meanwhile.
      EXPECT_TRUE(WaitUntil([&] {
        rig.Beacon.Feed(kGga);
        return client.WaitForLines(1, 100);
      })) << "relayed";
    }
    EXPECT_FALSE(client.PeerClosed());
  }
}

TEST(BeaconOutputsTest, JsonWatcherGetsTheEpochAndTheKeysReachTheOutputs) {
  OutputsRig rig;
  rig.Start({}, "jsonport=0\njsonclients=1\nchronysock=/run/chrony.pcst.sock\nbaudrate=9600\n");
  ASSERT_TRUE(rig.Outputs.JsonOpen());
  EXPECT_FALSE(rig.Outputs.NmeaOpen());
  TestClient client;
  ASSERT_TRUE(client.Connect(rig.JsonListener.LocalPort()));
  ASSERT_TRUE(client.WaitForLines(1));
  TestClient second;
  ASSERT_TRUE(second.Connect(rig.JsonListener.LocalPort()));
  EXPECT_TRUE(second.WaitForClose());
  // gpspipe would end without a word otherwise.
  EXPECT_EQ(second.Received(),
            "{\"class\":\"ERROR\",\"message\":\"Too many clients: this port serves 1 at once "
            "(jsonclients in the beacon's INI file)\"}\r\n");
  client.Send("?WATCH={\"enable\":true,\"json\":true};");
  ASSERT_TRUE(client.WaitForLines(3));
  EXPECT_NE(client.Lines()[1].find("\"bps\":9600"), std::string::npos) << client.Lines()[1];
  rig.Beacon.Feed(kRmc + kGga);
  rig.Beacon.Feed(kNextGga);
  ASSERT_TRUE(client.WaitForText("\"class\":\"SKY\""));
  EXPECT_NE(client.Received().find("{\"class\":\"TPV\",\"device\":\"" + rig.Beacon.ReceiverPath() +
                                   "\",\"mode\":3,\"time\":\"1994-03-23T12:35:19.000Z\""),
            std::string::npos)
      << client.Received();
  // 12:35:19 when the time changed, 12:35:20 right after its GGA.
  ASSERT_EQ(rig.Chrony.Sent.size(), 2U);
  EXPECT_EQ(rig.Chrony.Sent[0].first, "/run/chrony.pcst.sock");
  EXPECT_EQ(rig.Chrony.Sent[0].second.size(), 40U);
}

TEST(BeaconOutputsTest, ChronyNotListeningIsNotedOnceAndTriedWithEachFix) {
  OutputsRig rig;
  rig.Chrony.Error = "Connection refused";
  rig.Start({}, "chronysock=/run/chrony.pcst.sock\n");
  for (const char* time : {"000001", "000002", "000003"})
    rig.Beacon.Feed("$GPRMC," + std::string(time) +
                    ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n");
  EXPECT_EQ(rig.Chrony.Sent.size(), 3U);
  ASSERT_EQ(rig.Beacon.View.Notes.size(), 2U);
  EXPECT_EQ(rig.Beacon.View.Notes[1],
            "chronysock /run/chrony.pcst.sock: Connection refused; samples are sent again with "
            "each fix");
}

// The receiver's UTC and the time its bytes came, once per fix; a failure
// is told once, and again only after a write worked.
TEST(BeaconOutputsTest, ChronyShmGetsEachFixAndItsFailureIsNotedOnce) {
  OutputsRig rig;
  rig.Chrony.Error = "not used";
  rig.ChronyShm.Error = "Permission denied";
  rig.Start({}, "chronyshm=2\n");
  const auto rmc = [](const std::string& time) {
    return "$GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";
  };
  rig.Beacon.Feed(rmc("000001"));
  rig.Beacon.Feed(rmc("000002"));
  rig.ChronyShm.Error.clear();
  rig.Beacon.Feed(rmc("000003.50"));
  rig.ChronyShm.Error = "Permission denied";
  rig.Beacon.Feed(rmc("000004"));
  rig.Beacon.Feed(rmc("000005") + "$GPRMC,000006,V,,,,,,,230394,,\r\n");

  ASSERT_EQ(rig.ChronyShm.Written.size(), 5U) << "one per fix, none without";
  EXPECT_TRUE(rig.Chrony.Sent.empty()) << "no chronysock set";
  // 1994-03-23 00:00:03.5 UTC
  const auto utc =
      std::chrono::system_clock::from_time_t(764380803) + std::chrono::milliseconds(500);
  EXPECT_EQ(rig.ChronyShm.Written[2].Unit, 2);
  EXPECT_EQ(rig.ChronyShm.Written[2].Clock, utc);
  const std::string told =
      "chronyshm 2: Permission denied; samples are written again with each fix";
  EXPECT_EQ(std::count(rig.Beacon.View.Notes.begin(), rig.Beacon.View.Notes.end(), told), 2);
}

TEST(BeaconOutputsTest, GnSentencesIgnoredByDefaultAreNotedOnce) {
  // Relayed in raw mode, and taken with talkers=any: no note then.
  for (const char* lines : {"", "talkers=any\n", "rawmode=yes\n"}) {
    OutputsRig rig;
    rig.Start({}, lines);
    const std::string gn = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n";
    rig.Beacon.Feed(gn + gn);
    std::vector<std::string> notes(rig.Beacon.View.Notes.begin() + 1, rig.Beacon.View.Notes.end());
    if (*lines == '\0')
      EXPECT_EQ(notes, std::vector<std::string>{"GNGGA sentences are ignored on the main port "
                                                "with the default talkers=gp; talkers=any in "
                                                "[gpsd] takes them"});
    else
      EXPECT_TRUE(notes.empty());
  }
}

TEST(BeaconOutputsTest, NoteNamesWhatOnlyTalkersAnyTakes) {
  // The note follows the talker rule that both the main port and the
  // outputs decode by: GPGNS is left aside by default too, and a talker
  // that is not two capital letters is never taken.
  const std::string gpgns = "$GPGNS,123519.00,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,\r\n";
  const std::string g1gga = "$G1GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";
  const std::string glgsv = "$GLGSV,1,1,02,77,77,286,43,83,78,,*6D\r\n";
  OutputsRig rig;
  rig.Start({}, "");
  rig.Beacon.Feed(g1gga + glgsv + gpgns + gpgns);
  std::vector<std::string> notes(rig.Beacon.View.Notes.begin() + 1, rig.Beacon.View.Notes.end());
  EXPECT_EQ(notes, std::vector<std::string>{"GPGNS sentences are ignored on the main port with "
                                            "the default talkers=gp; talkers=any in [gpsd] "
                                            "takes them"});
}

// talkers is the main port's setting: a GN receiver's fix reaches a gpsd
// client whole (time, speed, track) with the default talkers=gp too.
TEST(BeaconOutputsTest, TheOutputsReadEveryTalkerWhateverTalkersSays) {
  for (const char* lines : {"jsonport=0\n", "jsonport=0\ntalkers=any\n"}) {
    SCOPED_TRACE(lines);
    OutputsRig rig;
    rig.Start({}, lines);
    TestClient client;
    ASSERT_TRUE(client.Connect(rig.JsonListener.LocalPort()));
    ASSERT_TRUE(client.WaitForLines(1));
    client.Send("?WATCH={\"enable\":true,\"json\":true};");
    ASSERT_TRUE(client.WaitForLines(3));
    const std::string rmc =
        "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74\r\n";
    const std::string gga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n";
    const std::string next =
        "$GNRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*7E\r\n";
    rig.Beacon.Feed(rmc + gga);
    rig.Beacon.Feed(next);
    ASSERT_TRUE(client.WaitForText("\"class\":\"TPV\"")) << client.Received();
    const std::string& got = client.Received();
    EXPECT_NE(got.find("\"time\":\"1994-03-23T12:35:19.000Z\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"speed\":"), std::string::npos) << got;
    EXPECT_NE(got.find("\"track\":84.4"), std::string::npos) << got;
  }
}

}  // namespace
