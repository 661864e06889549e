// The TCP port a text names, for listening and for connecting alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct TcpPortName {
  // Decimal digits only: a number, whether or not it is in range.
  bool IsNumber = false;
  // Empty for a number beyond 65535 and a name that is no known service.
  std::optional<std::uint16_t> Port;
};

// Decimal digits ("2947", at most five) or a service name of the system's
// services database ("gpsd" is 2947). Blanks are not allowed anywhere.
TcpPortName LookUpTcpPort(const std::string& text);

}  // namespace platform
