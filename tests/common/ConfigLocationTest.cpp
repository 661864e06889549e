/*
 * Checks which INI file, log directory and user directories LocateFiles picks from the program
 * kind, a named file, the installed flag and the environment. The environment and the test for a
 * writable log directory are passed in as functions, so the large table needs neither a real home
 * nor /var/log. UserDirs joins this to CreateUserDirs: the first lists the directories and the
 * second makes them. The other tests use the real system, with temporary directories, the user
 * database and the path of the running executable.
 */
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/ConfigLocation.h"
#include "support/TestSupport.h"

using namespace common;

namespace {

namespace fs = std::filesystem;

using EnvironmentVars = std::map<std::string, std::string>;

// The returned lookup keeps a reference to the map and hands out pointers into its strings, so the
// map must outlive both; a temporary map would leave them dangling. An absent name gives null,
// while a name set to "" gives an empty string, and the code under test has to cope with both.
EnvironmentLookup EnvironmentOf(const EnvironmentVars& vars) {
  return [&vars](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ConfigLocationTest, PicksTheIniFileAndLogDirectory) {
  const EnvironmentVars desktop{{"HOME", "/home/ann"}};
  const EnvironmentVars xdg{
      {"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/state"}};
  // XDG: relative values count as unset.
  const EnvironmentVars relative{
      {"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}};
  // LOGS_DIRECTORY may list several paths separated by colons; the beacon row expects the first,
  // /var/log/posicast. A HOME of "/" must give /.config/posicast, without a doubled slash.
  const EnvironmentVars systemd{{"HOME", "/"},
                                {"LOGS_DIRECTORY", "/var/log/posicast:/var/log/other"}};
  using K = ProgramKind;
  struct Case {
    const char* Name;
    K Kind;
    bool Installed;
    std::optional<std::string> Config;
    // Refers to one of the maps above, which live until the test ends.
    const EnvironmentVars& Vars;
    std::string IniFile;
    std::string LogDir;
    // What CreateUserDirs would have to make, so /etc and /var/log paths are not listed. Naming an
    // INI file drops the config directory: "installed beacon, named file" keeps just
    // /state/posicast.
    std::vector<std::string> UserDirs;
    // Rows that leave this out have a writable service log directory. The last row sets it to
    // false and expects the log in the user's state directory instead, which then also appears in
    // UserDirs.
    bool ServiceLogWritable = true;  // /var/log/posicast
  };
  // Without installation the environment has no say: the first row passes the XDG variables and
  // still expects /b for both paths. Once installed, a named file replaces the INI path but leaves
  // the choice of log directory as it was.
  const Case cases[] = {
      {"beacon beside its executable", K::Beacon, false, {}, xdg, "/b/posicast.ini", "/b", {}},
      {"service beside its executable",
       K::BeaconService,
       false,
       {},
       systemd,
       "/b/posicast.ini",
       "/b",
       {}},
      {"display in the working directory", K::Display, false, {}, xdg, "monitor.ini", "/b", {}},
      {"named file, not installed", K::Beacon, false, "my.ini", xdg, "my.ini", "/b", {}},
      {"installed beacon",
       K::Beacon,
       true,
       {},
       desktop,
       "/home/ann/.config/posicast/posicast.ini",
       "/home/ann/.local/state/posicast",
       {"/home/ann/.config/posicast", "/home/ann/.local/state/posicast"}},
      {"installed beacon, XDG set",
       K::Beacon,
       true,
       {},
       xdg,
       "/cfg/posicast/posicast.ini",
       "/state/posicast",
       {"/cfg/posicast", "/state/posicast"}},
      {"installed beacon, XDG relative",
       K::Beacon,
       true,
       {},
       relative,
       "/home/ann/.config/posicast/posicast.ini",
       "/home/ann/.local/state/posicast",
       {"/home/ann/.config/posicast", "/home/ann/.local/state/posicast"}},
      {"installed beacon under systemd",
       K::Beacon,
       true,
       {},
       systemd,
       "/.config/posicast/posicast.ini",
       "/var/log/posicast",
       {"/.config/posicast"}},
      {"installed beacon, named file",
       K::Beacon,
       true,
       "/x/b.ini",
       xdg,
       "/x/b.ini",
       "/state/posicast",
       {"/state/posicast"}},
      {"installed service",
       K::BeaconService,
       true,
       {},
       desktop,
       "/etc/posicast/posicast.ini",
       "/var/log/posicast",
       {}},
      {"installed service under systemd",
       K::BeaconService,
       true,
       {},
       systemd,
       "/etc/posicast/posicast.ini",
       "/var/log/posicast",
       {}},
      {"installed service, named file",
       K::BeaconService,
       true,
       "/x/b.ini",
       xdg,
       "/x/b.ini",
       "/var/log/posicast",
       {}},
      {"installed display",
       K::Display,
       true,
       {},
       xdg,
       "/cfg/posicast/monitor.ini",
       "",
       {"/cfg/posicast"}},
      {"installed display, named file", K::Display, true, "m.ini", xdg, "m.ini", "", {}},
      // Started by hand as the service's user, without the package's log directory.
      {"installed service, no log directory",
       K::BeaconService,
       true,
       {},
       xdg,
       "/etc/posicast/posicast.ini",
       "/state/posicast",
       {"/state/posicast"},
       false},
  };
  for (const Case& c : cases) {
    const ProgramLocations found = LocateFiles(c.Kind, c.Config, "/b", c.Installed,
                                               EnvironmentOf(c.Vars), [&](const std::string& dir) {
                                                 // Asking about any other directory fails the row,
                                                 // even if the resulting paths are right. The
                                                 // callback need not be called, and rows where it is
                                                 // not simply skip this check.
                                                 EXPECT_EQ(dir, "/var/log/posicast");
                                                 return c.ServiceLogWritable;
                                               });
    EXPECT_EQ(found.IniFile, c.IniFile) << c.Name;
    EXPECT_EQ(found.LogDir, c.LogDir) << c.Name;
    EXPECT_EQ(found.UserDirs, c.UserDirs) << c.Name;
    EXPECT_EQ(found.Installed, c.Installed) << c.Name;
  }
}

TEST(ConfigLocationTest, HomeComesFromTheUserDatabaseWhenUnset) {
  // Not even HOME is set, which forces the fallback. The map has a name because EnvironmentOf
  // keeps a reference to it.
  const EnvironmentVars none;
  const std::string config = UserConfigDir(EnvironmentOf(none));
  // The home directory differs between machines, so only the shape of the path is checked:
  // absolute, with the usual ending.
  EXPECT_EQ(config.front(), '/') << config;
  EXPECT_TRUE(config.ends_with("/.config/posicast")) << config;
}

TEST(ConfigLocationTest, InstalledMeansAProgramDirectoryOrOneNotWritable) {
  TempDir dir;
  fs::create_directories(dir / "usr/bin");
  fs::create_directories(dir / "usr/sbin");
  fs::create_directories(dir / "build/beacon");
  // The test has just made these directories and can write to them, so the answer true comes from
  // the names usr/bin and usr/sbin, not from permissions.
  EXPECT_TRUE(InstalledIn((dir / "usr/bin").string()));
  EXPECT_TRUE(InstalledIn((dir / "usr/sbin").string()));
  EXPECT_FALSE(InstalledIn((dir / "build/beacon").string()));
  // A directory that does not exist cannot be written to either, so it counts as installed.
  EXPECT_TRUE(InstalledIn((dir / "gone").string()));
  // An INI file beside the executable is used as it always was.
  WriteFileText(dir / "usr/bin/posicast.ini", "[gpsd]\n");
  // The file beside the program outweighs the directory's name. usr/sbin has no such file and so
  // stays installed in the next check.
  EXPECT_FALSE(InstalledIn((dir / "usr/bin").string(), "posicast.ini"));
  EXPECT_TRUE(InstalledIn((dir / "usr/sbin").string(), "posicast.ini"));
  // Not writable for an ordinary user is checked with the real programs, as
  // root may write anywhere.
}

TEST(ConfigLocationTest, TheRunningExecutableIsFound) {
  const std::string exeDir = ExecutableDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_TRUE(fs::is_directory(exeDir)) << exeDir;
}

TEST(ConfigLocationTest, UserDirectoriesAreMadePrivate) {
  TempDir dir;
  ProgramLocations locations;
  // Neither path has an existing parent, so cfg, state and state/deep must be made on the way.
  locations.UserDirs = {(dir / "cfg/posicast").string(), (dir / "state/deep/posicast").string()};
  CreateUserDirs(locations);
  CreateUserDirs(locations);  // a second start finds them there
  for (const std::string& made : locations.UserDirs) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    // Only the listed directories are held to mode 0700; parents such as state/deep are not
    // checked.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

}  // namespace
