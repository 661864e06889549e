// Receiver quirks as pairs of files: tests/data/<case>.nmea is what a
// receiver sent, <case>.expected what the beacon made of it (the status
// lines a client received and the debug records), under a fake clock.
// tests/data/README.md says how to add a case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "BeaconRig.h"

namespace fs = std::filesystem;

namespace {

struct ReceiverCase {
  std::string name;
  fs::path nmea;
};

void PrintTo(const ReceiverCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ReceiverCase> DiscoverCases() {
  std::vector<ReceiverCase> cases;
  for (const auto& entry : fs::directory_iterator(POSICAST_RECEIVER_CASES))
    if (entry.path().extension() == ".nmea")
      cases.push_back({entry.path().stem().string(), entry.path()});
  std::sort(cases.begin(), cases.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return cases;
}

// Test names take letters, digits and underscores only.
std::string TestName(const std::string& caseName) {
  std::string name = caseName;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A .nmea file: lines starting with '#' are comments ("# ini: key=value"
// adds a line to the [gpsd] section); a blank line ends a batch, the bytes
// that one read of the port gets. Everything else goes to the receiver as
// it stands in the file, line ends included.
struct ParsedCase {
  std::string iniLines;
  std::vector<std::string> batches;
};

ParsedCase Parse(const std::string& text) {
  ParsedCase parsed;
  std::string batch;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    if (line.rfind("# ini: ", 0) == 0) {
      parsed.iniLines += line.substr(7);
      if (parsed.iniLines.back() != '\n') parsed.iniLines += '\n';
    } else if (line.rfind('#', 0) == 0) {
      continue;
    } else if (line == "\n" || line == "\r\n") {
      if (!batch.empty()) parsed.batches.push_back(std::move(batch));
      batch.clear();
    } else {
      batch += line;
    }
  }
  if (!batch.empty()) parsed.batches.push_back(std::move(batch));
  return parsed;
}

// Text as a reviewer reads it: CR LF ends a line, any other control byte
// is written out as \xNN.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      shown += '\n';
      ++i;
    } else if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      static const char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 15];
    } else {
      shown += bytes[i];
    }
  }
  return shown;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that differ, "-" expected and "+" actual, with the common
// lines around them.
std::string LineDiff(const std::string& expected, const std::string& actual) {
  const auto a = SplitLines(expected);
  const auto b = SplitLines(actual);
  // Longest common subsequence, from the ends.
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::string diff;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      diff += "  " + a[i++] + "\n";
      ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      diff += "- " + a[i++] + "\n";
    } else {
      diff += "+ " + b[j++] + "\n";
    }
  }
  return diff;
}

// Runs one case through the beacon: a pseudo-terminal as the receiver, a
// real client on a real socket, the debug log on.
std::string RunThroughTheBeacon(const ParsedCase& parsed) {
  BeaconRig rig;
  rig.Start({"-d"}, parsed.iniLines);
  auto client = rig.Connect();
  const std::size_t greeting = client->Received().size();
  const std::size_t logStart = rig.Log().size();
  for (const std::string& batch : parsed.batches) {
    rig.Clock.AdvanceMs(1000);
    rig.Feed(batch);
  }
  const std::string records = rig.Log().substr(logStart);
  // Every line sent is logged: the client has them all once it holds as
  // many more line ends.
  std::size_t sent = 0;
  for (std::size_t at = records.find("|Sending   |"); at != std::string::npos;
       at = records.find("|Sending   |", at + 1))
    ++sent;
  const std::size_t greetingLines = client->Lines().size();
  EXPECT_TRUE(client->WaitForLines(greetingLines + sent)) << Shown(client->Received());
  return "# client\n" + Shown(client->Received().substr(greeting)) + "# debug.log\n" +
         Shown(records);
}

class ReceiverCasesTest : public testing::TestWithParam<ReceiverCase> {};

TEST_P(ReceiverCasesTest, BeaconOutputMatchesTheExpectedFile) {
  const ReceiverCase& c = GetParam();
  const ParsedCase parsed = Parse(ReadFileText(c.nmea));
  ASSERT_FALSE(parsed.batches.empty()) << c.nmea << " holds no input";
  const std::string actual = RunThroughTheBeacon(parsed);
  // Status lines come from the decoder and never carry a receiver's byte
  // that could move a client's cursor or end its line, whatever a case
  // expects; raw mode relays the sentences as they came.
  if (parsed.iniLines.find("rawmode=yes") == std::string::npos) {
    const std::string clientPart = actual.substr(0, actual.find("# debug.log\n"));
    EXPECT_EQ(clientPart.find("\\x"), std::string::npos) << clientPart;
  }

  fs::path expectedPath = c.nmea;
  expectedPath.replace_extension(".expected");
  if (std::getenv("POSICAST_REGENERATE_EXPECTED") != nullptr) {
    WriteFileText(expectedPath, actual);
    GTEST_SKIP() << "wrote " << expectedPath << ": review it before committing";
  }
  ASSERT_TRUE(fs::exists(expectedPath))
      << "no " << expectedPath << "; POSICAST_REGENERATE_EXPECTED=1 writes this output there:\n"
      << actual;
  const std::string expected = ReadFileText(expectedPath);
  EXPECT_TRUE(expected == actual) << expectedPath << " (-) and what the beacon gave (+):\n"
                                  << LineDiff(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Data, ReceiverCasesTest, testing::ValuesIn(DiscoverCases()),
                         [](const auto& param) { return TestName(param.param.name); });

}  // namespace
