/*
 * Treats all-digit text as a number and asks the services database only about anything else.
 */
#include "platform/TcpPort.h"

#include <arpa/inet.h>
#include <netdb.h>

namespace platform {

TcpPortName LookUpTcpPort(const std::string& text) {
  TcpPortName name;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    name.IsNumber = true;
    // Five digits stop at 99999, so stoul cannot throw; "65536" gets this far but leaves Port
    // empty.
    if (text.size() <= 5) {
      const unsigned long number = std::stoul(text);
      if (number <= 65535) name.Port = static_cast<std::uint16_t>(number);
    }
    return name;
  }
  // Not reentrant, but the programs have one thread.
  const servent* service = text.empty() ? nullptr : getservbyname(text.c_str(), "tcp");
  if (service != nullptr) name.Port = ntohs(static_cast<std::uint16_t>(service->s_port));
  return name;
}

}  // namespace platform
