// nmea-replay run as the user runs it.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReplayTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string Program = NMEA_REPLAY_BIN;

// Gga0 and Gga1 are one second apart and Gsa0 carries no time, so the three make two epochs:
// 100000 with two sentences and 100001 with one.
const std::string Gga0 = "$GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4A";
const std::string Gsa0 = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";
const std::string Gga1 = "$GPGGA,100001,4807.039,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4B";

// Two epochs, LF and CR LF mixed, with a line that is not a sentence.
std::string SmallTrack() {
  // The mixed line ends let the playing tests see that the output has CR LF throughout and that
  // the note is dropped.
  return Gga0 + "\n" + "note: parked\r\n" + Gsa0 + "\r\n" + Gga1 + "\n";
}

struct ProgramRun {
  int Exit;
  std::string Out;
  std::string Err;
};

// Only for runs that end by themselves, since it waits for the exit before it collects the output.
ProgramRun RunToEnd(const std::vector<std::string>& args) {
  ChildProcess p(Program, args);
  const int exit = p.Wait();
  return {exit, p.Stdout(), p.Stderr()};
}

TEST(NmeaReplayProgramTest, RefusesWhatItCannotPlay) {
  TempDir dir;
  WriteFileText(dir / "empty.nmea", "no sentences here\n");
  WriteFileText(dir / "taken", "a file of the user's\n");
  WriteFileText(dir / "track.nmea", SmallTrack());
  const std::string link = (dir / "gps").string();
  const std::string track = (dir / "track.nmea").string();

  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  // Message need only occur somewhere in standard error, so a case can pin the whole text or just
  // the option that is at fault.
  const Case cases[] = {
      {"missing file",
       {(dir / "absent.nmea").string(), link},
       "cannot read " + (dir / "absent.nmea").string() + ": No such file or directory"},
      {"directory", {dir.Path().string(), link}, "cannot read"},
      {"no sentences", {(dir / "empty.nmea").string(), link}, "no NMEA sentences"},
      {"link would replace a file", {track, (dir / "taken").string()}, "is not a symbolic link"},
      {"bad rate", {"--rate", "0", track, link}, "--rate"},
      {"bad baud", {"--baud", "fast", track, link}, "--baud"},
      {"unknown option", {"--fast", track, link}, "unknown option --fast"},
      {"missing link", {track}, "Usage:"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunToEnd(c.Args);
    EXPECT_GT(run.Exit, 0) << c.Name;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Name << ": " << run.Err;
    // symlink_status() does not follow the link, so even a dangling one left by a refused run
    // would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gps"))) << c.Name;
  }
  // The refusal must come before anything is done to the file that stands where the link should
  // go.
  EXPECT_EQ(ReadFileText(dir / "taken"), "a file of the user's\n");
}

TEST(NmeaReplayProgramTest, HelpDescribesTheOptions) {
  const ProgramRun run = RunToEnd({"--help"});
  EXPECT_EQ(run.Exit, 0);
  for (const char* word : {"Usage:", "--rate", "--baud", "--loop", "--await-start"})
    EXPECT_NE(run.Out.find(word), std::string::npos) << word;
}

TEST(NmeaReplayProgramTest, PlaysCrLfLinesIntoTheLinkUntilTerminated) {
  TempDir dir;
  WriteFileText(dir / "track.nmea", SmallTrack());
  fs::create_symlink("/nonexistent/left-over", dir / "gps");  // a stale link of an earlier run
  ChildProcess replay(
      Program, {"--rate", "50", "--loop", (dir / "track.nmea").string(), (dir / "gps").string()});
  // The left-over link is dangling, so exists() turns true only once the program has replaced it
  // with one that leads to something real.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "gps"); }));  // follows the new link
  EXPECT_TRUE(fs::is_symlink(dir / "gps"));

  PortReader port(dir / "gps");
  ASSERT_TRUE(port.IsOpen());
  const std::string epochs = Gga0 + "\r\n" + Gsa0 + "\r\n" + Gga1 + "\r\n";
  // Four file lengths are enough: starting in mid-file costs less than one before the first Gga0,
  // and two whole ones are compared after it.
  const std::string& got = port.ReadFor(5000, 4 * epochs.size());
  // Reading may start mid-sentence; from the first whole loop on, the file repeats exactly.
  const std::size_t first = got.find(Gga0 + "\r\n");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_EQ(got.substr(first, 2 * epochs.size()), epochs + epochs);

  EXPECT_EQ(replay.Terminate(), 0);
  // After SIGTERM the program has to take its link away itself; a dangling one would still count
  // as present here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gps")));
}

// A service runs as a user of its own: the terminal must be open to it.
TEST(NmeaReplayProgramTest, HandsTheTerminalToAGroupAndItsPermissions) {
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr);
  // With --group alone the device is expected at 0660, while an explicit --mode wins. The mode is
  // read as octal with or without a leading zero, as 640 and 0600 show.
  const struct {
    std::vector<std::string> Options;
    gid_t Group;  // (gid_t)-1: left as it was
    mode_t Mode;
  } cases[] = {
      {{"--group", "nogroup"}, nogroup->gr_gid, 0660},
      {{"--group", "nogroup", "--mode", "640"}, nogroup->gr_gid, 0640},
      {{"--mode", "0600"}, static_cast<gid_t>(-1), 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options[1]);
    TempDir dir;
    WriteFileText(dir / "track.nmea", SmallTrack());
    std::vector<std::string> args = c.Options;
    for (const std::string& rest :
         {std::string("--loop"), (dir / "track.nmea").string(), (dir / "gps").string()})
      args.push_back(rest);
    ChildProcess replay(Program, args);
    ASSERT_TRUE(WaitForEntry(dir / "gps")) << replay.Stderr();
    struct stat device {};
    // stat() follows the link, so owner and mode are those of the terminal device and not of the
    // link.
    ASSERT_EQ(::stat((dir / "gps").c_str(), &device), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(device.st_mode & 0777, c.Mode);
    if (c.Group != static_cast<gid_t>(-1)) {
      EXPECT_EQ(device.st_gid, c.Group);
    }
    EXPECT_EQ(replay.Terminate(), 0);
  }
  // 0999 has digits that octal lacks, and 1777 sets a bit above the nine permission bits; both
  // must be turned down like the unknown group.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--group", "no-such-group-here"},
        std::vector<std::string>{"--mode", "0999"}, std::vector<std::string>{"--mode", "1777"}}) {
    SCOPED_TRACE(bad[1]);
    std::vector<std::string> args = bad;
    args.push_back("track.nmea");
    args.push_back("gps");
    EXPECT_EQ(RunToEnd(args).Exit, 1);
  }
}

TEST(NmeaReplayProgramTest, AwaitsTheReadersStartCommand) {
  TempDir dir;
  WriteFileText(dir / "track.nmea", SmallTrack());
  ChildProcess replay(Program, {"--rate", "50", "--await-start", (dir / "track.nmea").string(),
                                (dir / "gps").string()});
  ASSERT_TRUE(WaitForEntry(dir / "gps"));
  PortReader port(dir / "gps");
  ASSERT_TRUE(port.IsOpen());
  // At 50 epochs a second the two epochs would be out well within these 300 ms, so silence shows
  // that the program is holding back.
  EXPECT_EQ(port.ReadFor(300), "");

  port.Write("AT^SGPSS=1,1\r");
  // Then the file once from its start, and the end of the file ends the program.
  const std::string whole = Gga0 + "\r\n" + Gsa0 + "\r\n" + Gga1 + "\r\n";
  // ReadFor() returns all that has arrived since the port was opened. As nothing came before the
  // command, the result must equal the file exactly, with no part lost or sent early.
  EXPECT_EQ(port.ReadFor(5000, whole.size()), whole);
  EXPECT_EQ(replay.Wait(), 0);
  // The program reports on standard error the command that released it.
  EXPECT_NE(replay.Stderr().find("AT^SGPSS=1,1"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gps")));
}

}  // namespace
