// Posiview's command line before the window starts: --help, --version,
// --config, and where monitor.ini is. Qt's own options (one dash:
// -platform, -style, ...) are left to Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace posiview {

// The exit code when the program must end now.
std::optional<int> TakeDisplayCommandLine(const std::vector<std::string>& args);

}  // namespace posiview
