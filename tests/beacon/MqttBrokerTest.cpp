// Both beacon executables against a real mosquitto of the test's own:
// what a subscriber gets, a beacon killed or a broker restarted, TLS with
// passwords and an ACL, a bridge to a central broker; and NMEA by UDP to a
// socket of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BeaconProcess.h"
#include "MqttBroker.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The checksum is the XOR of the characters between "$" and "*", written as two uppercase hex
// digits. For the body "AB" that is 0x41 ^ 0x42 = 0x03, so the result is "$AB*03" and a line end.
std::string WithChecksum(const std::string& body) {
  unsigned char sum = 0;
  for (const char c : body) sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(c));
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// An RMC and a GGA a second apart for each n: a fix with date and time.
std::string FixSentences(long n) {
  // For n = 61 this is 43200 + 61 = 43261 seconds, printed as 120101. The remainder keeps the hour
  // at 12 however long the feeder runs, which the test of the TPV time relies on; after an hour
  // the times repeat.
  const long t = 12 * 3600 + n % 3600;
  char time[16];
  std::snprintf(time, sizeof time, "%02ld%02ld%02ld", t / 3600, t / 60 % 60, t % 60);
  return WithChecksum(std::string("GPRMC,") + time +
                      ",A,4807.038,N,01131.000,E,022.4,084.4,010524,003.1,W") +
         WithChecksum(std::string("GPGGA,") + time +
                      ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

// Adds to the beacon's INI file: keys of [gpsd] and a section [mqtt].
std::function<void(const fs::path&)> WithIni(const std::string& gpsd, const std::string& mqtt) {
  // Captured by copy, because the returned function is called after WithIni's reference parameters
  // are gone.
  return [gpsd, mqtt](const fs::path& dir) {
    std::string ini = ReadFileText(dir / "posicast.ini");
    // 7 is the length of "[gpsd]\n", so the keys land directly below the section's heading. The
    // INI file must already hold that section.
    ini.insert(ini.find("[gpsd]\n") + 7, gpsd);
    // An empty mqtt adds no [mqtt] section at all, which is how the UDP test runs a beacon without
    // a broker.
    WriteFileText(dir / "posicast.ini", ini + (mqtt.empty() ? "" : "[mqtt]\n" + mqtt));
  };
}

// The keepalive of 5 s is what the time limits of the frozen and killed beacon are worked out
// from; change them together.
std::string BrokerLines(const MqttBroker& broker, const std::string& more = "") {
  return "broker=mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "\nid=van1\nkeepalive=5\n" +
         more;
}

// A beacon fed a fix every 200 ms.
struct FedBeacon {
  // The order of the members matters: the beacon needs the pty's slave path and the feeder its
  // master, so Pty is built first. Destruction runs the other way, so the feeder goes before the
  // beacon and the pty last.
  FedBeacon(const fs::path& program, const std::string& gpsd, const std::string& mqtt)
      : Beacon({.PortName = Pty.SlavePath(),
                .Program = program,
                .Window = program.filename() == "posicast",
                .Prepare = WithIni(gpsd, mqtt)}),
        Feeder(Pty.Master(), 200, FixSentences) {}
  PseudoTerminal Pty;
  BeaconProcess Beacon;
  ReceiverFeeder Feeder;
};

class MqttBeaconTest : public testing::TestWithParam<fs::path> {};

}  // namespace

TEST_P(MqttBeaconTest, ALateSubscriberGetsStatusPositionAndDiscoveryAtOnce) {
  MqttBroker broker;
  FedBeacon fed(GetParam(), "",
                BrokerLines(broker, "formats=tpv,owntracks,homeassistant\nowntracksuser=fleet\n"));
  ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
  {
    MqttSubscriber early(broker.Port());
    // Waiting here with another subscriber makes sure that a position has gone out before the late
    // one joins.
    ASSERT_TRUE(early.WaitFor("owntracks/fleet/van1")) << fed.Beacon.Stderr() << broker.Log();
  }
  // Joins after the messages went out: the retained ones come at once.
  MqttSubscriber late(broker.Port());
  const auto status = late.WaitFor("posicast/van1/status", "", 3000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Payload, "online");
  EXPECT_TRUE(status->Retained);
  const auto tpv = late.WaitFor("posicast/van1/tpv", "", 3000);
  ASSERT_TRUE(tpv);
  EXPECT_TRUE(tpv->Retained);
  const nlohmann::json position = nlohmann::json::parse(tpv->Payload);
  EXPECT_EQ(position["class"], "TPV");
  EXPECT_EQ(position["mode"], 3);
  // 4807.038 means 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173. The longitude further
  // down works the same way: 01131.000 is 11 + 31 / 60 = 11.5166667.
  EXPECT_NEAR(position["lat"].get<double>(), 48.1173, 1e-6);
  // The RMC date 010524 is day, month, year: 1 May 2024.
  EXPECT_TRUE(position["time"].get<std::string>().starts_with("2024-05-01T12:"));
  const auto sky = late.WaitFor("posicast/van1/sky", "", 3000);
  ASSERT_TRUE(sky);
  EXPECT_EQ(nlohmann::json::parse(sky->Payload)["class"], "SKY");
  const auto location = late.WaitFor("owntracks/fleet/van1", "", 3000);
  ASSERT_TRUE(location);
  const nlohmann::json owntracks = nlohmann::json::parse(location->Payload);
  EXPECT_EQ(owntracks["_type"], "location");
  EXPECT_NEAR(owntracks["lon"].get<double>(), 11.5166667, 1e-6);
  EXPECT_GE(owntracks["acc"].get<int>(), 1);
  EXPECT_EQ(owntracks["tid"], "va");
  // The RMC speed is in knots and vel in km/h: 22.4 * 1.852 = 41.48, expected as the whole number
  // 41.
  EXPECT_EQ(owntracks["vel"], 41);
  const auto discovery =
      late.WaitFor("homeassistant/device_tracker/posicast_van1/config", "", 3000);
  ASSERT_TRUE(discovery);
  EXPECT_TRUE(discovery->Retained);
  const nlohmann::json config = nlohmann::json::parse(discovery->Payload);
  EXPECT_EQ(config["availability_topic"], "posicast/van1/status");
  // The topic is taken from the discovery message itself, as a consumer of it would do, so this
  // also proves that the announced topic really carries data.
  const auto attributes =
      late.WaitFor(config["json_attributes_topic"].get<std::string>(), "", 3000);
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(nlohmann::json::parse(attributes->Payload).contains("gps_accuracy"));

  // A clean stop says "offline" itself.
  EXPECT_EQ(fed.Beacon.Terminate(), 0);
  // The payload has to be named: the list still holds the earlier "online", and a wait for the
  // topic alone would return that one.
  EXPECT_TRUE(late.WaitFor("posicast/van1/status", "offline", 3000));
  EXPECT_NE(fed.Beacon.Stderr().find("mqtt: publishing to mqtt://127.0.0.1:"), std::string::npos);
}

TEST_P(MqttBeaconTest, AFrozenOrKilledBeaconTurnsOfflineAndARestartedBrokerGetsItBack) {
  MqttBroker broker;
  FedBeacon fed(GetParam(), "", BrokerLines(broker));
  ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
  {
    MqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.WaitFor("posicast/van1/tpv")) << fed.Beacon.Stderr() << broker.Log();
    // Stopped only after a position arrived, so the beacon is known to have been connected and has
    // to notice the loss and reconnect.
    broker.Stop();
  }
  ASSERT_TRUE(broker.Start()) << broker.Log();
  {
    // Nothing retained survives this broker: all it gets is new.
    MqttSubscriber subscriber(broker.Port());
    // Seeing both messages means the beacon published its status and position again after
    // reconnecting, since the new broker had nothing to hand out.
    EXPECT_TRUE(subscriber.WaitFor("posicast/van1/status", "online", 10000)) << fed.Beacon.Stderr();
    EXPECT_TRUE(subscriber.WaitFor("posicast/van1/tpv", "", 3000));
    EXPECT_TRUE(fed.Beacon.Running());

    // A beacon that stops answering (a frozen machine, a link gone dead)
    // keeps its socket open: only the keepalive tells the broker.
    subscriber.Clear();
    kill(fed.Beacon.Pid(), SIGSTOP);
    const auto frozen = std::chrono::steady_clock::now();
    // 1.5 keepalives, and the broker's own rounds: mosquitto 2.0 says so
    // after about 10 s of a keepalive of 5 s.
    EXPECT_TRUE(subscriber.WaitFor("posicast/van1/status", "offline", 15000)) << broker.Log();
    // The broker counts 1.5 * 5 = 7.5 s from the last packet, which may be a little older than the
    // freeze, hence 7 s. An earlier "offline" would mean that something other than the keepalive
    // caused it.
    EXPECT_GE(std::chrono::steady_clock::now() - frozen, std::chrono::milliseconds(7000));
    // Drops the "online" messages seen so far; otherwise the next wait could match an old one and
    // prove nothing about the resumed beacon.
    subscriber.Clear();
    kill(fed.Beacon.Pid(), SIGCONT);
    EXPECT_TRUE(subscriber.WaitFor("posicast/van1/status", "online", 10000)) << fed.Beacon.Stderr();

    // Likewise, no "offline" from the freeze may be left to satisfy the wait after the kill.
    subscriber.Clear();
    kill(fed.Beacon.Pid(), SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    // The kernel closes a killed process's socket, so the broker learns of it without waiting for
    // the keepalive. The limit is that same 1.5 * 5 = 7.5 s.
    EXPECT_TRUE(subscriber.WaitFor("posicast/van1/status", "offline", 7500));
    EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(7500));
  }
}

TEST_P(MqttBeaconTest, NmeaByUdpOneSentenceADatagram) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
  // Binding before the beacon starts means that even its first datagram finds a socket.
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  FedBeacon fed(GetParam(), "udpdest=127.0.0.1:" + port + "\n", "");
  ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
  std::vector<std::string> datagrams;
  while (datagrams.size() < 8) {
    pollfd in{receiver, POLLIN, 0};
    // Each datagram gets up to 5 s. Silence ends the loop early, and the size check below then
    // fails with the beacon's stderr instead of hanging.
    if (poll(&in, 1, 5000) != 1) break;
    char buffer[2048];
    const ssize_t n = recv(receiver, buffer, sizeof buffer, 0);
    if (n > 0) datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  close(receiver);
  ASSERT_EQ(datagrams.size(), 8U) << fed.Beacon.Stderr();
  int rmc = 0;
  for (const std::string& datagram : datagrams) {
    EXPECT_TRUE(datagram.starts_with("$GP")) << datagram;
    EXPECT_TRUE(datagram.ends_with("\r\n")) << datagram;
    // The search starts at 1 to skip the sentence's own "$"; a second one would mean two sentences
    // in one datagram.
    EXPECT_EQ(datagram.find('$', 1), std::string::npos) << datagram;  // one sentence each
    rmc += datagram.starts_with("$GPRMC") ? 1 : 0;
  }
  // The feed holds one RMC for each GGA, so eight sentences have room for about four. Two are
  // enough to show that more than one fix came through.
  EXPECT_GE(rmc, 2);
}

// Runs each test of the suite once for each program, including the TEST_P definitions further
// down: GoogleTest does not mind whether they come before or after this line.
INSTANTIATE_TEST_SUITE_P(BothPrograms, MqttBeaconTest, testing::ValuesIn(BeaconPrograms()),
                         ProgramName);

namespace {

// What the main port sends a client within timeoutMs: the beacon's status
// lines, one a second, while its loop is free.
std::string MainPortSays(std::uint16_t port, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd in{fd, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again even when nothing
      // arrives.
      if (poll(&in, 1, 100) != 1) continue;
      char buffer[512];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // 0 means the beacon closed the connection, less than 0 an error; what came before is still
      // returned.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return text;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A CA, and a certificate it signed for localhost, made with openssl.
void MakeCertificates(const fs::path& dir) {
  // "set -e" ends the script at the first command that fails, so the exit code checked below
  // covers all of them. $k stays unquoted in the script because the shell has to split it into
  // separate options. The subjectAltName is what TLS clients compare with the host name.
  const std::string script =
      "set -e; cd '" + dir.string() +
      "'; k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';"
      " openssl req -x509 $k -keyout ca.key -out ca.pem -days 2 -subj /CN=posicast-test-ca;"
      " openssl req $k -keyout server.key -out server.csr -subj /CN=localhost;"
      " printf 'subjectAltName=DNS:localhost\\n' > san.ext;"
      " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile san.ext";
  ChildProcess openssl("/bin/sh", {"-c", script});
  ASSERT_EQ(openssl.Wait(20000), 0) << openssl.Stderr();
}

// TLS, a password for each user, and the ACL of a fleet: each beacon
// writes only below its own name; the viewer reads everything.
struct FleetBroker {
  // Certificates, password file and ACL must exist before the broker is built, because its
  // constructor already starts mosquitto with them. That is why Broker is a pointer filled in
  // last.
  FleetBroker() {
    MakeCertificates(Keys.Path());
    // Only the first call has -c, which creates the file anew; with it on the second, van1 would
    // be lost.
    ChildProcess passwords(
        "/bin/sh", {"-c", "mosquitto_passwd -b -c '" + (Keys / "passwd").string() +
                              "' van1 right && mosquitto_passwd -b '" + (Keys / "passwd").string() +
                              "' viewer seeall"});
    EXPECT_EQ(passwords.Wait(10000), 0) << passwords.Stderr();
    // mosquitto replaces %u with the name the client logged in with, so van1 may write to
    // posicast/van1/status but not to posicast/van2/status, whatever id it claims.
    WriteFileText(Keys / "acl", "user viewer\ntopic read #\n\npattern write posicast/%u/#\n");
    Broker = std::make_unique<MqttBroker>(
        "allow_anonymous false\ncafile " + (Keys / "ca.pem").string() + "\ncertfile " +
        (Keys / "server.pem").string() + "\nkeyfile " + (Keys / "server.key").string() +
        "\npassword_file " + (Keys / "passwd").string() + "\nacl_file " + (Keys / "acl").string() +
        "\n");
  }
  // [mqtt] of a beacon with this password, its file of the owner's alone.
  std::string BeaconLines(const std::string& id, const std::string& password) const {
    // Both id and password are in the name, so beacons with different credentials never share a
    // file. It also puts the password into the path, which matters to the tests that search stderr
    // for it.
    const fs::path file = Keys / ("password-" + id + "-" + password);
    WriteFileText(file, password + "\n");
    chmod(file.c_str(), 0600);
    // The host has to be localhost, the name in the certificate. The username stays van1 for any
    // id, which lets a test log in properly and still write under a foreign name.
    return "broker=mqtts://localhost:" + std::to_string(Broker->Port()) + "\nid=" + id +
           "\nusername=van1\npasswordfile=" + file.string() +
           "\ncafile=" + (Keys / "ca.pem").string() + "\nkeepalive=5\n";
  }
  MqttSubscriber::Options Viewer() const {
    return {.Username = "viewer", .Password = "seeall", .CaFile = (Keys / "ca.pem").string()};
  }

  // Declared before Broker and so destroyed after it: the files outlive the process that uses
  // them.
  TempDir Keys;
  std::unique_ptr<MqttBroker> Broker;
};

}  // namespace

TEST_P(MqttBeaconTest, OverTlsRightCredentialsPublishAndWrongOnesAreToldOnce) {
  FleetBroker fleet;
  // One viewer watches all three beacons below, so its list also holds what the earlier ones sent.
  MqttSubscriber viewer(fleet.Broker->Port(), fleet.Viewer());
  {
    FedBeacon fed(GetParam(), "", fleet.BeaconLines("van1", "right"));
    ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
    EXPECT_TRUE(viewer.WaitFor("posicast/van1/status", "online"))
        << fed.Beacon.Stderr() << fleet.Broker->Log();
    EXPECT_TRUE(viewer.WaitFor("posicast/van1/tpv", "TPV"));
    // The password must not show up in the beacon's output, and neither may the password file's
    // path, which ends in it.
    EXPECT_EQ(fed.Beacon.Stderr().find("right"), std::string::npos);
  }
  {
    FedBeacon fed(GetParam(), "", fleet.BeaconLines("van1", "wrong"));
    ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
    // Three attempts refused (at about 0, 1 and 3 s), one message.
    EXPECT_TRUE(WaitUntil([&] { return Count(fleet.Broker->Log(), "not authorised") >= 3; }, 15000))
        << fleet.Broker->Log();
    const std::string said = fed.Beacon.Stderr();
    // The broker has logged at least three refusals by now, so a count of one shows that the
    // beacon does not repeat itself on each attempt.
    EXPECT_EQ(Count(said, "not authorised"), 1) << said;
    EXPECT_NE(said.find("check username and passwordfile in [mqtt]"), std::string::npos) << said;
    EXPECT_EQ(said.find("wrong"), std::string::npos) << said;
    // The main port goes on serving while the broker keeps refusing the login.
    EXPECT_FALSE(MainPortSays(fed.Beacon.Port(), 3000).empty());
  }
  {
    // The ACL lets van1 write only below posicast/van1.
    FedBeacon fed(GetParam(), "", fleet.BeaconLines("van2", "right"));
    ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
    // The login succeeds here and only the write is refused, so the beacon must report this
    // differently from a wrong password.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return fed.Beacon.Stderr().find("refused a message on posicast/van2/status") !=
                 std::string::npos;
        },
        10000))
        << fed.Beacon.Stderr();
    // Last() does not wait, so it is asked only after the beacon has reported the refusal. The
    // viewer may read everything, so a missing message means that the broker did not pass it on.
    EXPECT_FALSE(viewer.Last("posicast/van2/status"));
  }
}

TEST_P(MqttBeaconTest, ABridgeCarriesTheVehiclesPositionsToTheCentralBroker) {
  MqttBroker central;
  // The central broker comes first because its port goes into the bridge's configuration. "out 1"
  // forwards messages in one direction only, from the vehicle to the centre, with QoS 1.
  MqttBroker vehicle("connection central\naddress 127.0.0.1:" + std::to_string(central.Port()) +
                     "\ntopic posicast/# out 1\n");
  // Connected to the central broker while the beacon knows only the vehicle's, so whatever arrives
  // here has crossed the bridge.
  MqttSubscriber office(central.Port());
  FedBeacon fed(GetParam(), "", BrokerLines(vehicle));
  ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
  EXPECT_TRUE(office.WaitFor("posicast/van1/status", "online")) << vehicle.Log();
  EXPECT_TRUE(office.WaitFor("posicast/van1/tpv", "TPV"));
}

TEST_P(MqttBeaconTest, ABrokerThatCannotBeFoundOrDoesNotAnswerNeverHoldsTheBeaconUp) {
  // An address nobody answers (the connect hangs), a name no resolver
  // knows, and a port nothing listens on.
  const std::string closed = std::to_string(FreeTcpPort());
  struct Case {
    std::string Broker;
    std::string Told;  // empty: nothing within the test's time
  };
  const std::vector<Case> cases = {
      {"mqtt://192.0.2.1", ""},
      {"mqtt://no-such-broker.invalid", "host unknown"},
      {"mqtt://127.0.0.1:" + closed, "cannot connect (Connection refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Broker);
    FedBeacon fed(GetParam(), "", "broker=" + c.Broker + "\nid=van1\n");
    ASSERT_TRUE(fed.Beacon.Listening()) << fed.Beacon.Stderr();
    // Asked right after the start, while the connection attempt may still hang or the name is
    // being looked up.
    EXPECT_FALSE(MainPortSays(fed.Beacon.Port(), 3000).empty());
    if (!c.Told.empty()) {
      EXPECT_TRUE(
          WaitUntil([&] { return fed.Beacon.Stderr().find(c.Told) != std::string::npos; }, 30000))
          << fed.Beacon.Stderr();
    }
    // Asked again once the failure has been reported, so the retries must not hold up the loop
    // either.
    EXPECT_FALSE(MainPortSays(fed.Beacon.Port(), 3000).empty());
  }
}
