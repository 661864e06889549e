/*
 * Turns the command line into a BeaconStart before the beacon is built: parse, locate the files,
 * answer what ends the program at once, and only then create directories and choose between window
 * and headless. The parsed --config file feeds the search for locations, and these feed the help
 * text, so the order is fixed. A set exit code cuts the path short.
 */
#include "beacon/hosts/BeaconCommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "common/CommandLine.h"
#include "common/ConfigLocation.h"

namespace posicast {

using namespace common;

namespace {

// The service flag changes only the window sentence and the --headless entry; the rest is shared
// by both executables.
std::string HelpText(const std::string& program, bool service) {
  std::string text = "Usage: " + program + " [-d] [-s] [--headless] [-c FILE | --config FILE]\n";
  text += "       " + program + " --help | --version\n";
  text +=
      "Posicast, the GNSS position beacon: reads the NMEA 0183 sentences of a\n"
      "receiver on a serial port and serves its position on a TCP port (2947),\n"
      "one status line every 2 seconds and after every burst of data.\n";
  text += service ? "This executable always runs without a window, as a service does.\n"
                  : "It shows a small window with a tray icon, or runs headless when there is\n"
                    "no display.\n";
  text +=
      "\n"
      "Options:\n"
      "  -d                  debug log: every sentence, line and client, to debug.log\n"
      "  -s                  simulation: status lines carry a fixed position\n";
  text += service
              ? "  --headless          accepted and ignored\n"
              : "  --headless          no window and no tray icon; errors go to standard error\n";
  text +=
      "  -c, --config FILE   read FILE as the INI file instead of posicast.ini\n"
      "  -h, --help          show this text and exit\n"
      "  -v, --version       show the version and exit\n"
      "-d and -s count only as the first or second argument, options such as\n"
      "-c FILE and --headless aside. SIGINT and SIGTERM\n"
      "end the beacon: every client gets the goodbye line, the exit status is 0.\n"
      "\n";
  return text;
}

}  // namespace

BeaconStart TakeBeaconCommandLine(const std::vector<std::string>& args, bool service) {
  const std::string program = service ? "posicast-headless" : "posicast";
  const CommandLine line = ParseCommandLine(args, {program, {"--headless"}, true});
  const ProgramKind kind = service ? ProgramKind::BeaconService : ProgramKind::Beacon;
  const std::string exeDir = ExecutableDir();
  BeaconStart start;
  start.Locations = LocateFiles(kind, line.ConfigFile, exeDir, InstalledIn(exeDir, "posicast.ini"),
                                ProcessEnvironment);
  const std::string help = HelpText(program, service) + DescribeLocations(kind, start.Locations);
  start.ExitCode = AnswerCommandLine(line, program, help, std::cout, std::cerr);
  // Tests that a code is present, not its value: a code of 0 also returns here, before any
  // directory is created and with Headless still false.
  if (start.ExitCode) return start;
  CreateUserDirs(start.Locations);
  // For the service the || stops at its first operand, so the display variables are not consulted.
  start.Headless = service || HeadlessWanted(args);
  return start;
}

bool HeadlessWanted(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--headless") != args.end()) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset, and one display of either kind is enough: DISPLAY empty
  // with WAYLAND_DISPLAY unset gives true, DISPLAY=:0 alone gives false.
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

}  // namespace posicast
