// The beacon's command line before anything starts: --help, --version,
// --config, and where the INI file and the debug log are. The switches -d,
// -s and --headless stay with the beacon, read as they always were.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace posicast {

// service: posicast-headless, the executable of the system service.
// The exit code when the program must end now.
std::optional<int> TakeBeaconCommandLine(const std::vector<std::string>& args, bool service);

// posicast without a window: --headless anywhere, or no display to draw on.
bool HeadlessWanted(const std::vector<std::string>& args);

}  // namespace posicast
