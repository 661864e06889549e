#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BeaconProtocol.h"
#include "CommandLine.h"

using namespace shared;
using posicast::VersionText;

namespace {

const TCommandLineRules kBeacon{"posicast", {"--headless"}, true};

TEST(CommandLineTest, DecidesByTheFirstOptionThatCounts) {
  struct TCase {
    std::vector<std::string> Args;
    TCommandAction Action;
    std::optional<std::string> ConfigFile;
    std::string Error;
  };
  const std::string hint = " (try 'posicast --help')";
  const TCase cases[] = {
      {{}, TCommandAction::Run, {}, ""},
      // The beacon's own switches, and anything with one dash, are left alone.
      {{"-d", "-s", "--headless", "-x", "file"}, TCommandAction::Run, {}, ""},
      {{"-d", "--help"}, TCommandAction::ShowHelp, {}, ""},
      {{"--version", "--help"}, TCommandAction::ShowVersion, {}, ""},
      {{"--help", "--bogus"}, TCommandAction::ShowHelp, {}, ""},
      {{"--bogus", "--help"},
       TCommandAction::UsageError,
       {},
       "posicast: unknown option --bogus" + hint},
      {{"--Help"}, TCommandAction::UsageError, {}, "posicast: unknown option --Help" + hint},
      {{"--headless=yes"},
       TCommandAction::UsageError,
       {},
       "posicast: unknown option --headless=yes" + hint},
      {{"-d", "-c", "a.ini"}, TCommandAction::Run, "a.ini", ""},
      {{"--config", "a.ini", "--config=b.ini"}, TCommandAction::Run, "b.ini", ""},
      // The file name is taken as it is, even when it looks like an option.
      {{"--config", "--help"}, TCommandAction::Run, "--help", ""},
      {{"-c"}, TCommandAction::UsageError, {}, "posicast: -c needs the name of an INI file" + hint},
      {{"--config", ""},
       TCommandAction::UsageError,
       {},
       "posicast: --config needs the name of an INI file" + hint},
      {{"--config="},
       TCommandAction::UsageError,
       {},
       "posicast: --config needs the name of an INI file" + hint},
      // After "--" nothing is an option.
      {{"--", "--bogus", "--help"}, TCommandAction::Run, {}, ""},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const auto& a : c.Args) shown += "[" + a + "]";
    const TCommandLine line = ParseCommandLine(c.Args, kBeacon);
    EXPECT_EQ(line.Action, c.Action) << shown;
    EXPECT_EQ(line.ConfigFile, c.ConfigFile) << shown;
    EXPECT_EQ(line.Error, c.Error) << shown;
  }
}

TEST(CommandLineTest, ConfigIsUnknownToAProgramWithoutAnIniFile) {
  const TCommandLine line = ParseCommandLine({"--config", "x"}, {"nmea-replay", {}, false});
  EXPECT_EQ(line.Action, TCommandAction::UsageError);
  EXPECT_EQ(line.Error, "nmea-replay: unknown option --config (try 'nmea-replay --help')");
}

TEST(CommandLineTest, AnswersOnTheRightStreamWithTheRightStatus) {
  struct TCase {
    TCommandAction Action;
    std::optional<int> Code;
    std::string Out;
    std::string Err;
  };
  const TCase cases[] = {
      {TCommandAction::Run, std::nullopt, "", ""},
      {TCommandAction::ShowHelp, 0, "the help\n", ""},
      {TCommandAction::ShowVersion, 0, "posiview (Posicast) " POSICAST_VERSION "\n", ""},
      {TCommandAction::UsageError, 2, "", "posiview: the fault\n"},
  };
  for (const TCase& c : cases) {
    TCommandLine line;
    line.Action = c.Action;
    line.Error = "posiview: the fault";
    std::ostringstream out, err;
    EXPECT_EQ(AnswerCommandLine(line, "posiview", "the help\n", out, err), c.Code);
    EXPECT_EQ(out.str(), c.Out);
    EXPECT_EQ(err.str(), c.Err);
  }
}

// The greeting carries the version by hand; the packages carry the project's.
TEST(CommandLineTest, VersionIsTheOneTheBeaconGreetsWith) {
  EXPECT_EQ(std::string(VersionText), "Posicast " POSICAST_VERSION "  ");
  EXPECT_EQ(VersionLine("posicast"), "posicast (Posicast) " POSICAST_VERSION);
}

}  // namespace
