#include "ConfigLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace shared {

namespace fs = std::filesystem;

namespace {

std::optional<TProgramLocations> Chosen;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// XDG: a variable that is unset, empty or relative counts as unset.
std::string AbsoluteVariable(const TEnvironment& env, const char* name) {
  const char* value = env(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeDir(const TEnvironment& env) {
  std::string home = AbsoluteVariable(env, "HOME");
  if (home.empty()) {
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
      home = user->pw_dir;
  }
  return home.empty() ? std::string(".") : home;
}

std::string XdgDir(const TEnvironment& env, const char* variable, const char* underHome) {
  std::string base = AbsoluteVariable(env, variable);
  if (base.empty()) base = Join(HomeDir(env), underHome);
  return Join(base, "posicast");
}

const char* IniFileName(TProgramKind kind) {
  return kind == TProgramKind::Display ? "monitor.ini" : "posicast.ini";
}

}  // namespace

const char* ProcessEnvironment(const char* name) {
  return std::getenv(name);
}

std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool InstalledIn(const std::string& exeDir, const std::string& iniName) {
  std::error_code ec;
  if (!iniName.empty() && fs::exists(fs::path(exeDir) / iniName, ec)) return false;
  const std::string name = fs::path(exeDir).filename().string();
  return name == "bin" || name == "sbin" || ::access(exeDir.c_str(), W_OK) != 0;
}

std::string UserConfigDir(const TEnvironment& env) {
  return XdgDir(env, "XDG_CONFIG_HOME", ".config");
}

std::string UserStateDir(const TEnvironment& env) {
  return XdgDir(env, "XDG_STATE_HOME", ".local/state");
}

TProgramLocations LocateFiles(TProgramKind kind, const std::optional<std::string>& configFile,
                              const std::string& exeDir, bool installed, const TEnvironment& env) {
  TProgramLocations found;
  found.Installed = installed;
  const std::string name = IniFileName(kind);
  if (!installed) {
    // Posiview has always read its file from the working directory.
    found.IniFile = kind == TProgramKind::Display ? name : Join(exeDir, name);
    found.LogDir = exeDir;
  } else {
    if (kind == TProgramKind::BeaconService) {
      found.IniFile = Join(SystemConfigDir, name);
    } else {
      found.IniFile = Join(UserConfigDir(env), name);
      if (!configFile) found.UserDirs.push_back(UserConfigDir(env));
    }
    // Under systemd, LogsDirectory= names the log directory (the first of several).
    std::string logs = AbsoluteVariable(env, "LOGS_DIRECTORY");
    logs = logs.substr(0, logs.find(':'));
    if (!logs.empty()) {
      found.LogDir = logs;
    } else if (kind == TProgramKind::BeaconService) {
      found.LogDir = "/var/log/posicast";
    } else if (kind == TProgramKind::Beacon) {
      found.LogDir = UserStateDir(env);
      found.UserDirs.push_back(found.LogDir);
    }
  }
  if (configFile) found.IniFile = *configFile;
  return found;
}

std::string DescribeLocations(TProgramKind kind, const TProgramLocations& chosen) {
  std::string text = "Files:\n  INI file   " + chosen.IniFile + "\n";
  switch (kind) {
    case TProgramKind::Beacon:
      return text + "  debug log  " + Join(chosen.LogDir, "debug.log") +
             "\n"
             "The INI file is the one named with --config; without it, posicast.ini\n"
             "beside the executable, or, once installed (in a bin directory or one not\n"
             "writable), $XDG_CONFIG_HOME/posicast/posicast.ini (~/.config/posicast/).\n"
             "An installed beacon writes debug.log to $LOGS_DIRECTORY when systemd sets\n"
             "it, else to $XDG_STATE_HOME/posicast (~/.local/state/posicast/).\n";
    case TProgramKind::BeaconService:
      return text + "  debug log  " + Join(chosen.LogDir, "debug.log") +
             "\n"
             "The INI file is the one named with --config; without it, posicast.ini\n"
             "beside the executable, or, once installed (in a bin directory or one not\n"
             "writable), " +
             SystemConfigDir +
             "/posicast.ini.\n"
             "An installed beacon writes debug.log to $LOGS_DIRECTORY when systemd sets\n"
             "it, else to /var/log/posicast.\n";
    case TProgramKind::Display:
      break;
  }
  return text +
         "The INI file is the one named with --config; without it, monitor.ini in\n"
         "the working directory, or, once installed (in a bin directory or one not\n"
         "writable), $XDG_CONFIG_HOME/posicast/monitor.ini (~/.config/posicast/).\n";
}

void CreateUserDirs(const TProgramLocations& locations) {
  for (const std::string& dir : locations.UserDirs) {
    std::error_code ec;
    fs::path made;
    for (const fs::path& part : fs::path(dir)) {
      made /= part;
      if (!fs::exists(made, ec)) ::mkdir(made.c_str(), 0700);
    }
  }
}

void UseLocations(const TProgramLocations& locations) {
  Chosen = locations;
}

void ForgetLocations() {
  Chosen.reset();
}

std::string ChosenIniFile(const std::string& fallback) {
  return Chosen ? Chosen->IniFile : fallback;
}

std::string ChosenLogDir(const std::string& fallback) {
  return Chosen ? Chosen->LogDir : fallback;
}

}  // namespace shared
