/*
 * Runs argument lists through ParseCommandLine and compares the action, config file and error text
 * it returns, then hands prepared results to AnswerCommandLine and compares its exit code and
 * output. The two halves are tested apart and meet only in the CommandLine value, which one fills
 * and the other reads. Most rules live in tables, so a new rule usually means a new row. The last
 * test ties the version macro to the text the beacon greets with.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beacon/mainport/BeaconProtocol.h"
#include "common/CommandLine.h"

using namespace common;
using posicast::kVersionText;

namespace {

// The final true lets this program take -c and --config. The second test passes false there, and
// the same option becomes unknown.
const CommandLineRules kBeacon{"posicast", {"--headless"}, true};

TEST(CommandLineTest, DecidesByTheFirstOptionThatCounts) {
  struct Case {
    std::vector<std::string> Args;
    CommandAction Action;
    std::optional<std::string> ConfigFile;
    std::string Error;
  };
  const std::string hint = " (try 'posicast --help')";
  // Help, version or an unknown long option ends the scan, so "--help --bogus" shows help while
  // "--bogus --help" is an error. A config option does not end it, and a later one wins: a.ini,
  // then b.ini, gives b.ini.
  const Case cases[] = {
      {{}, CommandAction::Run, {}, ""},
      // The beacon's own switches, and anything with one dash, are left alone.
      {{"-d", "-s", "--headless", "-x", "file"}, CommandAction::Run, {}, ""},
      {{"-d", "--help"}, CommandAction::ShowHelp, {}, ""},
      {{"-h"}, CommandAction::ShowHelp, {}, ""},
      {{"-d", "-v"}, CommandAction::ShowVersion, {}, ""},
      {{"-c", "-h"}, CommandAction::Run, "-h", ""},
      {{"--version", "--help"}, CommandAction::ShowVersion, {}, ""},
      {{"--help", "--bogus"}, CommandAction::ShowHelp, {}, ""},
      {{"--bogus", "--help"},
       CommandAction::UsageError,
       {},
       "posicast: unknown option --bogus" + hint},
      {{"--Help"}, CommandAction::UsageError, {}, "posicast: unknown option --Help" + hint},
      {{"--headless=yes"},
       CommandAction::UsageError,
       {},
       "posicast: unknown option --headless=yes" + hint},
      {{"-d", "-c", "a.ini"}, CommandAction::Run, "a.ini", ""},
      {{"--config", "a.ini", "--config=b.ini"}, CommandAction::Run, "b.ini", ""},
      // The file name is taken as it is, even when it looks like an option.
      {{"--config", "--help"}, CommandAction::Run, "--help", ""},
      {{"-c"}, CommandAction::UsageError, {}, "posicast: -c needs the name of an INI file" + hint},
      {{"--config", ""},
       CommandAction::UsageError,
       {},
       "posicast: --config needs the name of an INI file" + hint},
      {{"--config="},
       CommandAction::UsageError,
       {},
       "posicast: --config needs the name of an INI file" + hint},
      // After "--" nothing is an option.
      {{"--", "--bogus", "--help"}, CommandAction::Run, {}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep an empty argument visible in a failure message: "--config" followed by ""
    // is shown as [--config][].
    for (const auto& a : c.Args) shown += "[" + a + "]";
    const CommandLine line = ParseCommandLine(c.Args, kBeacon);
    EXPECT_EQ(line.Action, c.Action) << shown;
    EXPECT_EQ(line.ConfigFile, c.ConfigFile) << shown;
    EXPECT_EQ(line.Error, c.Error) << shown;
  }
}

TEST(CommandLineTest, ConfigIsUnknownToAProgramWithoutAnIniFile) {
  const CommandLine line = ParseCommandLine({"--config", "x"}, {"nmea-replay", {}, false});
  EXPECT_EQ(line.Action, CommandAction::UsageError);
  EXPECT_EQ(line.Error, "nmea-replay: unknown option --config (try 'nmea-replay --help')");
}

TEST(CommandLineTest, AnswersOnTheRightStreamWithTheRightStatus) {
  struct Case {
    CommandAction Action;
    // No value means that the program should carry on and start; a number is the status to exit
    // with.
    std::optional<int> Code;
    std::string Out;
    std::string Err;
  };
  const Case cases[] = {
      {CommandAction::Run, std::nullopt, "", ""},
      {CommandAction::ShowHelp, 0, "the help\n", ""},
      {CommandAction::ShowVersion, 0, "posiview (Posicast) " POSICAST_VERSION "\n", ""},
      {CommandAction::UsageError, 2, "", "posiview: the fault\n"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    line.Action = c.Action;
    // Set for every action, so the rows with an empty Err also check that the text is printed for
    // a usage error alone.
    line.Error = "posiview: the fault";
    std::ostringstream out, err;
    EXPECT_EQ(AnswerCommandLine(line, "posiview", "the help\n", out, err), c.Code);
    EXPECT_EQ(out.str(), c.Out);
    EXPECT_EQ(err.str(), c.Err);
  }
}

// The greeting carries the version by hand; the packages carry the project's.
TEST(CommandLineTest, VersionIsTheOneTheBeaconGreetsWith) {
  // The two trailing spaces belong to the greeting and are compared too.
  EXPECT_EQ(std::string(kVersionText), "Posicast " POSICAST_VERSION "  ");
  EXPECT_EQ(VersionLine("posicast"), "posicast (Posicast) " POSICAST_VERSION);
}

}  // namespace
