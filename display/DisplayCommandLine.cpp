/*
 * Parses the arguments, works out where the program's files are, and answers the options that end
 * the program at once. The locations come before the answer because the help text describes them.
 */
#include "display/DisplayCommandLine.h"

#include <filesystem>
#include <iostream>

#include "common/CommandLine.h"
#include "common/ConfigLocation.h"

namespace posiview {

using namespace common;

namespace {

const char* const kHelp =
    "Usage: posiview [-c FILE | --config FILE]\n"
    "       posiview --help | --version\n"
    "Posiview, the display of a Posicast beacon: connects to the beacon and\n"
    "shows position, speed, HDOP, UTC time, the satellites in use and the state\n"
    "of the connection. A double-click on the UTC time sets the system clock.\n"
    "\n"
    "Options:\n"
    "  -c, --config FILE   read FILE as the INI file instead of monitor.ini\n"
    "  -h, --help          show this text and exit\n"
    "  -v, --version       show the version and exit\n"
    "Qt's own options are written with one dash (-platform offscreen).\n"
    "\n";

}  // namespace

DisplayStart TakeDisplayCommandLine(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {"posiview", {}, true});
  const std::string exeDir = ExecutableDir();
  // Not installed, monitor.ini is the working directory's; one that is
  // there keeps being used wherever the executable lives.
  std::error_code ec;
  // If the working directory cannot be read, ec is set and InstalledIn below gets an empty path
  // instead of a bare "monitor.ini".
  const std::string workingIni = (std::filesystem::current_path(ec) / "monitor.ini").string();
  const ProgramLocations locations =
      LocateFiles(ProgramKind::Display, line.ConfigFile, exeDir,
                  InstalledIn(exeDir, ec ? std::string() : workingIni), ProcessEnvironment);
  const std::string help = kHelp + DescribeLocations(ProgramKind::Display, locations);
  // IniFile is filled in even when ExitCode is set, so a caller must look at ExitCode first.
  DisplayStart start{.ExitCode = AnswerCommandLine(line, "posiview", help, std::cout, std::cerr),
                     .IniFile = locations.IniFile};
  // Directories are made only when the program goes on to start, so --help and --version create
  // none here.
  if (!start.ExitCode) CreateUserDirs(locations);
  return start;
}

}  // namespace posiview
