// Posiview's command line before the window starts: --help, --version,
// --config, and where monitor.ini is. Qt's own options (one dash:
// -platform, -style, ...) are left to Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace posiview {

struct DisplayStart {
  // The program must end now, with this code (--help, --version, a fault).
  std::optional<int> ExitCode;
  std::string IniFile;
};

DisplayStart TakeDisplayCommandLine(const std::vector<std::string>& args);

}  // namespace posiview
