// The error report's modal box, for programs with widgets.
#pragma once

namespace platform {

// Call once the QApplication exists; until then, and without this call,
// reports go to standard error.
void InstallErrorBox();

}  // namespace platform
