// Where each program finds its INI file and where the beacon writes its
// debug log. A program run from where it was built (or copied to) keeps
// both beside its executable; an installed one uses the places Linux
// programs use: the user's XDG directories for the desktop programs,
// /etc/posicast and the service's log directory for the service.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace common {

// Reads an environment variable; null when unset. Tests pass their own.
using EnvironmentLookup = std::function<const char*(const char*)>;
const char* ProcessEnvironment(const char* name);

enum class ProgramKind {
  Beacon,         // posicast: a window, or headless for a desktop user
  BeaconService,  // posicast-headless: the system service
  Display,        // posiview
};

struct ProgramLocations {
  std::string IniFile;
  std::string LogDir;  // the beacon's debug.log goes here
  bool Installed = false;
  // Directories of the user's own that the program writes into; made at start.
  std::vector<std::string> UserDirs;
};

inline constexpr const char* kSystemConfigDir = "/etc/posicast";

// The running executable's directory with symbolic links resolved, as the
// beacon has always taken it; empty when it cannot be told.
std::string ExecutableDir();

// Installed: in a program directory of a prefix ("bin", "sbin") or in a
// directory the user may not write to -- unless the INI file iniName (when
// not empty; relative to exeDir) exists, which is then used as it always
// was.
bool InstalledIn(const std::string& exeDir, const std::string& iniName = "");

// $XDG_CONFIG_HOME/posicast and $XDG_STATE_HOME/posicast, with the XDG
// defaults under the home directory when unset or not absolute.
std::string UserConfigDir(const EnvironmentLookup& env);
std::string UserStateDir(const EnvironmentLookup& env);

// True when the program may write into the directory; tests pass their own.
using DirectoryCheck = std::function<bool(const std::string& dir)>;
bool WritableDirectory(const std::string& dir);

// An installed service beacon writes its log into /var/log/posicast, or,
// started by hand where that cannot be written, into the user's state
// directory.
ProgramLocations LocateFiles(ProgramKind kind, const std::optional<std::string>& configFile,
                             const std::string& exeDir, bool installed,
                             const EnvironmentLookup& env,
                             const DirectoryCheck& writable = WritableDirectory);

// For --help: the file in use and the rule that chose it.
std::string DescribeLocations(ProgramKind kind, const ProgramLocations& chosen);

// Makes the user's directories (mode 0700, parents too); failures are left
// to the first write, which reports them.
void CreateUserDirs(const ProgramLocations& locations);

}  // namespace common
