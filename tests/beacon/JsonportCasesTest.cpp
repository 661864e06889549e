// What a jsonport watcher gets of a receiver's epochs, against what gpsd
// reports for the same bytes: <case>.nmea beside <case>.jsonport, in
// tests/data (receiver cases) and data (the sample tracks). The expected
// files are gpsd's own answers, written by tools/gpsd_jsonport_expected.py;
// tests/data/README.md says how, and which of gpsd's fields the beacon
// leaves out on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/receiver/FixDetails.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace posicast;

namespace {

struct JsonportCase {
  std::string name;
  fs::path nmea;
  fs::path expected;
  bool track = false;  // one of data/'s sample tracks
};

void PrintTo(const JsonportCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<JsonportCase> DiscoverCases() {
  std::vector<JsonportCase> cases;
  for (const auto& [directory, track] :
       {std::pair{fs::path(POSICAST_RECEIVER_CASES), false}, {fs::path(POSICAST_TRACKS), true}})
    for (const auto& entry : fs::directory_iterator(directory))
      if (entry.path().extension() == ".jsonport") {
        fs::path nmea = entry.path();
        nmea.replace_extension(".nmea");
        std::string name = (track ? "track_" : "") + entry.path().stem().string();
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        cases.push_back({name, nmea, entry.path(), track});
      }
  std::sort(cases.begin(), cases.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return cases;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// gpsd's fields that the beacon does not give, each for its reason
// (tests/data/README.md): gpsd's own models of the earth (its magnetic
// variation where RMC has none, its geoid where GGA gives no separation,
// and the height above the ellipsoid that follows), and the course error
// gpsd works out from two fixes.
const std::set<std::string> kLeftOut = {"magvar", "magtrack", "geoidSep", "altHAE", "epd"};

// Where a case shows the beacon and gpsd 3.22 part ways on purpose: the
// fields (class.key, satellites' as class.satellites.key) that differ.
struct Departure {
  std::string caseName;
  std::set<std::string> fields;
  std::string why;
};
const Departure kDepartures[] = {
    {"multi_constellation_sky",
     {"SKY.uSat", "SKY.xdop", "SKY.ydop", "SKY.tdop", "SKY.gdop", "SKY.satellites.used", "TPV.epx",
      "TPV.epy", "TPV.eps"},
     "gpsd 3.22 reads no constellation number at the end of a GSA (NMEA 4.10): the Galileo and "
     "BeiDou satellites a GNGSA names stay unused and out of its dilutions. The beacon takes "
     "them as the receiver says."}};

// gpsd writes each number with a fixed count of decimals; the beacon
// rounds as it does, and may land one step away where gpsd's binary value
// sits on the half.
double Step(const std::string& key) {
  static const std::map<std::string, int> kDecimals = {
      {"lat", 9},      {"lon", 9},    {"altHAE", 4}, {"altMSL", 4}, {"alt", 4}, {"track", 4},
      {"magtrack", 4}, {"magvar", 1}, {"speed", 3},  {"climb", 3},  {"eps", 2}, {"epc", 2},
      {"el", 1},       {"az", 1},     {"ss", 1},     {"dgpsAge", 1}};
  const auto found = kDecimals.find(key);
  const int decimals = found != kDecimals.end() ? found->second : key.ends_with("dop") ? 2 : 3;
  return std::pow(10.0, -decimals);
}

// `field` names the object's fields as the departures do: "SKY." and
// "SKY.satellites." are a SKY's and its satellites'.
void Compare(const Json& expected, const Json& actual, const std::string& where,
             const std::string& field, const std::set<std::string>& departing,
             std::vector<std::string>& differences) {
  for (const auto& [key, value] : expected.items()) {
    const std::string at = where + "." + key;
    if (departing.contains(field + key)) continue;
    if (!actual.contains(key)) {
      if (!kLeftOut.contains(key)) differences.push_back(at + ": gpsd " + value.dump() + ", none");
      continue;
    }
    const Json& mine = actual[key];
    if (value.is_number() && mine.is_number()) {
      if (std::fabs(value.get<double>() - mine.get<double>()) > Step(key) * 1.001)
        differences.push_back(at + ": gpsd " + value.dump() + ", beacon " + mine.dump());
    } else if (value.is_array() && mine.is_array()) {
      if (value.size() != mine.size()) {
        differences.push_back(at + ": gpsd " + std::to_string(value.size()) + " entries, beacon " +
                              std::to_string(mine.size()));
        continue;
      }
      for (std::size_t i = 0; i < value.size(); ++i)
        Compare(value[i], mine[i], at + "[" + std::to_string(i) + "]", field + key + ".", departing,
                differences);
    } else if (value != mine) {
      differences.push_back(at + ": gpsd " + value.dump() + ", beacon " + mine.dump());
    }
  }
  // The beacon gives the epoch's time in SKY too; gpsd 3.22 does not.
  const bool sky = expected.value("class", "") == "SKY";
  for (const auto& [key, value] : actual.items())
    if (!expected.contains(key) && !(sky && key == "time"))
      differences.push_back(where + "." + key + ": gpsd none, beacon " + value.dump());
}

// The case's sentences through the outputs' decoder and the jsonport's
// reports, as a watcher gets them.
std::vector<Json> BeaconReports(const JsonportCase& c) {
  struct : EpochEvents {
    void EpochComplete(const FixDetails& epoch) override { Epochs.push_back(epoch); }
    std::vector<FixDetails> Epochs;
  } completed;
  FixDetailsDecoder decoder(&completed);
  // The outputs read every talker, whatever the main port's talkers says.
  decoder.AnyTalker = true;
  const std::vector<FixDetails>& epochs = completed.Epochs;
  for (const std::string& line : ReadLines(c.nmea)) {
    if (!line.starts_with("$")) continue;
    decoder.Decode(line + "\n");
  }
  GpsdFeed feed;
  std::vector<Json> reports;
  for (const FixDetails& epoch : epochs) {
    std::istringstream lines(EpochReports(feed, epoch));
    for (std::string line; std::getline(lines, line);) {
      Json object = Json::parse(line);
      object.erase("device");
      reports.push_back(std::move(object));
    }
  }
  return reports;
}

class JsonportCasesTest : public testing::TestWithParam<JsonportCase> {};

TEST_P(JsonportCasesTest, WatcherGetsWhatGpsdReports) {
  const JsonportCase& c = GetParam();
  std::vector<Json> expected;
  for (const std::string& line : ReadLines(c.expected))
    if (!line.empty() && !line.starts_with("#")) expected.push_back(Json::parse(line));
  ASSERT_FALSE(expected.empty()) << c.expected;
  const std::vector<Json> actual = BeaconReports(c);
  std::set<std::string> departing;
  for (const Departure& departure : kDepartures)
    if (departure.caseName == c.name) departing = departure.fields;

  std::vector<std::string> differences;
  if (actual.size() != expected.size())
    differences.push_back("gpsd " + std::to_string(expected.size()) + " reports, beacon " +
                          std::to_string(actual.size()));
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    const std::string where = "report " + std::to_string(i + 1) + " (" +
                              expected[i].value("class", "?") + " " +
                              expected[i].value("time", "") + ")";
    Compare(expected[i], actual[i], where, expected[i].value("class", "?") + ".", departing,
            differences);
  }
  std::string shown;
  for (std::size_t i = 0; i < std::min<std::size_t>(differences.size(), 40); ++i)
    shown += differences[i] + "\n";
  EXPECT_TRUE(differences.empty())
      << differences.size() << " differences from " << c.expected << ":\n"
      << shown;
}

INSTANTIATE_TEST_SUITE_P(Data, JsonportCasesTest, testing::ValuesIn(DiscoverCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
