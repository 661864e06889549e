/*
 * Reads the host name into a zeroed buffer whose last byte stays the terminator.
 */
#include "common/MachineName.h"

#include <unistd.h>

#include <climits>

namespace common {

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace common
