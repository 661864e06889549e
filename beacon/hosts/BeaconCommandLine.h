// The beacon's command line before anything starts: --help, --version,
// --config, --headless, and where the INI file and the debug log are. The
// switches -d and -s are the beacon's settings (ReadBeaconSettings).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ConfigLocation.h"

namespace posicast {

struct BeaconStart {
  // The program must end now, with this code (--help, --version, a fault).
  std::optional<int> ExitCode;
  common::ProgramLocations Locations;
  // posicast without a window: --headless anywhere, or no display to draw on.
  bool Headless = false;
};

// service: posicast-headless, the executable of the system service.
BeaconStart TakeBeaconCommandLine(const std::vector<std::string>& args, bool service);

// --headless anywhere, or no display to draw on.
bool HeadlessWanted(const std::vector<std::string>& args);

}  // namespace posicast
