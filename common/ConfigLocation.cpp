/*
 * Chooses paths from the kind of program, the executable's directory, the environment and an
 * optional --config name. InstalledIn decides between the two layouts, and LocateFiles takes that
 * answer as an argument and fills a ProgramLocations without creating anything. CreateUserDirs
 * later makes the directories listed there, and DescribeLocations puts the same choice into words
 * for the help text. The environment and the test for a writable log directory are passed in as
 * functions.
 */
#include "common/ConfigLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace common {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceLogDir = "/var/log/posicast";

std::string Join(const std::string& dir, const std::string& name) {
  // An empty directory gives the bare name, which is relative to the working directory, rather
  // than "/name" at the root.
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// XDG: a variable that is unset, empty or relative counts as unset.
std::string AbsoluteVariable(const EnvironmentLookup& env, const char* name) {
  // The null test must come first, since a std::string cannot be built from a null pointer.
  const char* value = env(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Falls back from HOME to the user database and then to ".", so the result is never empty and Join
// can always put a directory in front.
std::string HomeDir(const EnvironmentLookup& env) {
  std::string home = AbsoluteVariable(env, "HOME");
  if (home.empty()) {
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
      home = user->pw_dir;
  }
  return home.empty() ? std::string(".") : home;
}

// With HOME=/home/me and XDG_CONFIG_HOME unset, the configuration directory is
// /home/me/.config/posicast; with XDG_CONFIG_HOME=/data it is /data/posicast.
std::string XdgDir(const EnvironmentLookup& env, const char* variable, const char* underHome) {
  std::string base = AbsoluteVariable(env, variable);
  if (base.empty()) base = Join(HomeDir(env), underHome);
  return Join(base, "posicast");
}

const char* IniFileName(ProgramKind kind) {
  return kind == ProgramKind::Display ? "monitor.ini" : "posicast.ini";
}

}  // namespace

// The returned pointer belongs to the environment and may go stale when a variable is changed, so
// callers should copy the text at once.
const char* ProcessEnvironment(const char* name) {
  return std::getenv(name);
}

std::string ExecutableDir() {
  std::error_code ec;
  // The error_code overload reports a failure in ec instead of throwing, for example where /proc
  // is not mounted.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool InstalledIn(const std::string& exeDir, const std::string& iniName) {
  std::error_code ec;
  // This comes before the directory tests, so an INI file beside the executable wins even in a
  // "bin" directory.
  if (!iniName.empty() && fs::exists(fs::path(exeDir) / iniName, ec)) return false;
  const std::string name = fs::path(exeDir).filename().string();
  // The names are tested as well as the access because root can usually write to /usr/bin too. An
  // empty exeDir fails the access test and so counts as installed.
  return name == "bin" || name == "sbin" || ::access(exeDir.c_str(), W_OK) != 0;
}

std::string UserConfigDir(const EnvironmentLookup& env) {
  return XdgDir(env, "XDG_CONFIG_HOME", ".config");
}

std::string UserStateDir(const EnvironmentLookup& env) {
  return XdgDir(env, "XDG_STATE_HOME", ".local/state");
}

bool WritableDirectory(const std::string& dir) {
  std::error_code ec;
  // Creating a file in a directory needs search permission as well as write permission, hence both
  // flags.
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// The environment matters only in the installed layout; otherwise both paths come from exeDir or
// the working directory. An installed Display gets an empty LogDir unless LOGS_DIRECTORY is set.
ProgramLocations LocateFiles(ProgramKind kind, const std::optional<std::string>& configFile,
                             const std::string& exeDir, bool installed,
                             const EnvironmentLookup& env, const DirectoryCheck& writable) {
  ProgramLocations found;
  found.Installed = installed;
  const std::string name = IniFileName(kind);
  if (!installed) {
    // Posiview has always read its file from the working directory.
    found.IniFile = kind == ProgramKind::Display ? name : Join(exeDir, name);
    found.LogDir = exeDir;
  } else {
    if (kind == ProgramKind::BeaconService) {
      found.IniFile = Join(kSystemConfigDir, name);
    } else {
      found.IniFile = Join(UserConfigDir(env), name);
      // With --config the default directory is not used for the INI file, so it is not listed for
      // creation.
      if (!configFile) found.UserDirs.push_back(UserConfigDir(env));
    }
    // Under systemd, LogsDirectory= names the log directory (the first of several).
    std::string logs = AbsoluteVariable(env, "LOGS_DIRECTORY");
    // "/a:/b" gives "/a". Without a colon, find returns npos and substr keeps the whole text.
    logs = logs.substr(0, logs.find(':'));
    if (!logs.empty()) {
      found.LogDir = logs;
    } else if (kind == ProgramKind::BeaconService && writable(kServiceLogDir)) {
      found.LogDir = kServiceLogDir;
    } else if (kind != ProgramKind::Display) {
      // Reached by the desktop beacon, and by the service when its own log directory is not
      // writable. The directory may not exist yet, so it is listed for creation.
      found.LogDir = UserStateDir(env);
      found.UserDirs.push_back(found.LogDir);
    }
  }
  // Comes last so that the named file replaces the default of either layout. The name is taken as
  // given, and the log directory does not move with it.
  if (configFile) found.IniFile = *configFile;
  return found;
}

std::string DescribeLocations(ProgramKind kind, const ProgramLocations& chosen) {
  std::string text = "Files:\n  INI file   " + chosen.IniFile + "\n";
  switch (kind) {
    case ProgramKind::Beacon:
      return text + "  debug log  " + Join(chosen.LogDir, "debug.log") +
             "\n"
             "The INI file is the one named with --config; without it, posicast.ini\n"
             "beside the executable, or, once installed (in a bin directory or one not\n"
             "writable), $XDG_CONFIG_HOME/posicast/posicast.ini (~/.config/posicast/).\n"
             "An installed beacon writes debug.log to $LOGS_DIRECTORY when systemd sets\n"
             "it, else to $XDG_STATE_HOME/posicast (~/.local/state/posicast/).\n";
    case ProgramKind::BeaconService:
      return text + "  debug log  " + Join(chosen.LogDir, "debug.log") +
             "\n"
             "The INI file is the one named with --config; without it, posicast.ini\n"
             "beside the executable, or, once installed (in a bin directory or one not\n"
             "writable), " +
             kSystemConfigDir +
             "/posicast.ini.\n"
             "An installed beacon writes debug.log to $LOGS_DIRECTORY when systemd sets\n"
             "it, else to /var/log/posicast, or, where that cannot be written, to\n"
             "$XDG_STATE_HOME/posicast (~/.local/state/posicast/).\n";
    case ProgramKind::Display:
      // Leaves the switch for the text below, which has no debug log line.
      break;
  }
  return text +
         "The INI file is the one named with --config; without it, monitor.ini in\n"
         "the working directory, or, once installed (in a bin directory or one not\n"
         "writable), $XDG_CONFIG_HOME/posicast/monitor.ini (~/.config/posicast/).\n";
}

void CreateUserDirs(const ProgramLocations& locations) {
  for (const std::string& dir : locations.UserDirs) {
    std::error_code ec;
    fs::path made;
    // Walks down from the root, since mkdir makes one level at a time: for
    // /home/me/.config/posicast it tries "/", "/home", "/home/me" and so on. Directories that
    // exist keep their mode.
    for (const fs::path& part : fs::path(dir)) {
      made /= part;
      // mkdir is given the mode directly, so a new directory is private from the moment it
      // appears; the umask can only take bits away.
      if (!fs::exists(made, ec)) ::mkdir(made.c_str(), 0700);
    }
  }
}

}  // namespace common
