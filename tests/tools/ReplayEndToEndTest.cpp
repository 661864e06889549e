// The whole road of a fix: a replayed receiver feeds a copy of the beacon
// program, and a TCP client reads what the beacon makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ReplayTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "tools/NmeaReplay.h"

using namespace replay;

namespace {

namespace fs = std::filesystem;

const std::string ReplayProgram = NMEA_REPLAY_BIN;
const fs::path DataDir = POSICAST_DATA_DIR;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// ddmm.mmmm to decimal degrees with five decimals (the tracks avoid half-way values).
std::string Degrees(const std::string& nmea) {
  const double value = std::stod(nmea);
  const double whole = std::trunc(value / 100);
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", whole + (value - whole * 100) / 60);
  return text;
}

// What the track says about one UTC second, in the beacon's wording.
struct TrackFix {
  bool Valid = false;
  std::string Lon;  // hemisphere and decimal degrees, as in a status line
  std::string Lat;
  std::string SpeedKmh;
};

// Keyed by the six digits of the UTC time, as the status line carries it.
std::map<std::string, TrackFix> ReadTrack(const fs::path& file) {
  std::map<std::string, TrackFix> fixes;
  for (const ReplayEpoch& epoch : ParseEpochs(ReadFileText(file))) {
    for (const std::string& sentence : epoch.Sentences) {
      const std::vector<std::string> f = Fields(sentence);
      const std::string type = f[0].substr(3);
      if (type != "GGA" && type != "RMC") continue;
      TrackFix& fix = fixes[f[1].substr(0, 6)];
      if (type == "GGA" && f[6] != "0") {
        fix.Valid = true;
        fix.Lat = f[3] + Degrees(f[2]);
        fix.Lon = f[5] + Degrees(f[4]);
      } else if (type == "RMC" && f[2] == "A") {
        fix.SpeedKmh = std::to_string(std::llround(std::stod(f[7]) * 1.85325));
      }
    }
  }
  return fixes;
}

bool IsStatusLine(const std::vector<std::string>& f) {
  return f.size() == 9 && f[8] == "*42" && f[0].size() == 3;
}

// A beacon in a directory of its own, fed by nmea-replay, with a client connected.
class BeaconRun {
 public:
  BeaconRun(const fs::path& program, const fs::path& track, double rate,
            const std::string& moreIni) {
    const fs::path link = Dir / "gps";
    Port = FreeTcpPort();
    // The beacon reads its settings beside its executable, so it runs from a copy.
    fs::copy_file(program, Dir / "posicast");
    WriteFileText(Dir / "posicast.ini", "[gpsd]\nportname=" + link.string() +
                                            "\nipport=" + std::to_string(Port) + "\n" + moreIni);
    // Held back until the beacon has opened the port, so the track's start is not lost.
    Replay = std::make_unique<ChildProcess>(
        ReplayProgram, std::vector<std::string>{"--rate", std::to_string(rate), "--await-start",
                                                track.string(), link.string()});
    if (!WaitForEntry(link)) return;
    ChildProcess::LaunchOptions inDir;
    inDir.WorkDir = Dir.Path();
    Beacon = std::make_unique<ChildProcess>((Dir / "posicast").string(),
                                            std::vector<std::string>{"--headless"}, inDir);
    Connected = WaitUntil([&] { return Client.Connect(Port); }, 10000);
  }

  ~BeaconRun() {
    if (Beacon) Beacon->Terminate();
    if (Replay) Replay->Terminate();
  }

  // Status lines received so far, each cut into its fields.
  std::vector<std::vector<std::string>> StatusLines() {
    Client.Poll();
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : Client.Lines()) {
      std::vector<std::string> f = Fields(line);
      if (IsStatusLine(f)) lines.push_back(std::move(f));
    }
    return lines;
  }

  std::string Diagnostics() {
    return "client got:\n" + Client.Received() + "\nbeacon stderr:\n" +
           (Beacon ? Beacon->Stderr() : "") + "\nreplay stderr:\n" +
           (Replay ? Replay->Stderr() : "");
  }

  TempDir Dir;
  std::uint16_t Port = 0;
  std::unique_ptr<ChildProcess> Replay;
  std::unique_ptr<ChildProcess> Beacon;
  TestClient Client;
  bool Connected = false;
};

// Whether `codes` holds `wanted` in order, other codes allowed in between.
bool HasInOrder(const std::vector<std::string>& codes, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& code : codes)
    if (next < wanted.size() && code == wanted[next]) ++next;
  return next == wanted.size();
}

std::vector<std::string> Codes(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::string> codes;
  for (const auto& f : lines) codes.push_back(f[0]);
  return codes;
}

// Both executables that serve without a window.
class ReplayEndToEndTest : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(BothBeacons, ReplayEndToEndTest,
                         testing::Values(POSICAST_BIN, POSICAST_HEADLESS_BIN), [](const auto& p) {
                           return p.param == POSICAST_BIN ? "posicast" : "posicast_headless";
                         });

TEST_P(ReplayEndToEndTest, BeaconFollowsTheTrackThroughALossOfFix) {
  const fs::path track = DataDir / "fix-loss.nmea";
  const auto fixes = ReadTrack(track);
  BeaconRun run(GetParam(), track, 15, "");
  ASSERT_TRUE(run.Connected) << run.Diagnostics();
  ASSERT_TRUE(run.Client.WaitForLines(2));
  EXPECT_EQ(run.Client.Lines()[0], "101 Posicast " POSICAST_VERSION "   ready.");

  // Cold start, fix, underpass, fix again.
  const std::vector<std::string> story = {"501", "200", "501", "200"};
  const bool told = WaitUntil([&] { return HasInOrder(Codes(run.StatusLines()), story); }, 30000);
  const auto lines = run.StatusLines();
  ASSERT_TRUE(told) << run.Diagnostics();

  for (const auto& f : lines) {
    const std::string line = f[0] + "," + f[1] + "," + f[2] + "," + f[3];
    if (f[1] == "000000") continue;  // nothing received yet
    const auto fix = fixes.find(f[1]);
    ASSERT_NE(fix, fixes.end()) << line;
    // 210: a batch that ended between an epoch's RMC and its GGA still holds
    // the satellite count of the no-fix epoch before.
    if (fix->second.Valid) {
      EXPECT_TRUE(f[0] == "200" || f[0] == "210") << line;
    } else {
      EXPECT_EQ(f[0], "501") << line;
    }
    if (f[0] == "200") {
      EXPECT_EQ(f[2], fix->second.Lon) << line;
      EXPECT_EQ(f[3], fix->second.Lat) << line;
      EXPECT_GE(std::stoi(f[5]), 3) << line;
    }
  }

  EXPECT_EQ(run.Beacon->Terminate(), 0);
  EXPECT_TRUE(run.Client.WaitForText("199 Posicast " POSICAST_VERSION "   closing. Good bye.\r\n"))
      << run.Diagnostics();
}

TEST_P(ReplayEndToEndTest, MultiGnssReceiverIsDecodedWithAnyTalker) {
  const fs::path track = DataDir / "multi-gnss.nmea";
  const auto fixes = ReadTrack(track);
  BeaconRun run(GetParam(), track, 10, "talkers=any\n");
  ASSERT_TRUE(run.Connected) << run.Diagnostics();

  auto fixLines = [&] {
    std::vector<std::vector<std::string>> found;
    for (auto& f : run.StatusLines())
      if (f[0] == "200") found.push_back(f);
    return found;
  };
  ASSERT_TRUE(WaitUntil([&] { return fixLines().size() >= 8; }, 20000)) << run.Diagnostics();
  for (const auto& f : fixLines()) {
    const std::string line = f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[4];
    const auto fix = fixes.find(f[1]);
    ASSERT_NE(fix, fixes.end()) << line;
    EXPECT_EQ(f[2], fix->second.Lon) << line;
    EXPECT_EQ(f[3], fix->second.Lat) << line;
    // Only GNRMC carries the speed in this track: it was decoded.
    EXPECT_EQ(f[4], fix->second.SpeedKmh) << line;
  }
}

}  // namespace
