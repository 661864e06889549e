// This machine's name, as the system has it (gethostname).
#pragma once

#include <string>

namespace common {

// Empty when the system does not say.
std::string MachineName();

}  // namespace common
