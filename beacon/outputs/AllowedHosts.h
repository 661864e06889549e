// The names a web request may give as its host. DNS rebinding lets any web
// site that a local user visits reach a loopback-only port under a name of
// the site's own; a name the site cannot have, or an IP literal, keeps it out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace posicast {

class AllowedHosts {
 public:
  // names: this machine's names and those the INI adds; "localhost" and IP
  // literals are always allowed. Matched without regard to case, a trailing
  // dot ignored.
  explicit AllowedHosts(const std::vector<std::string>& names = {});

  // host: a Host header's value or an absolute URI's authority, with or
  // without its port.
  bool Allows(std::string_view host) const;

  // This machine's name, its first label and that label in ".local".
  static std::vector<std::string> MachineNames(const std::string& machineName);

 private:
  std::vector<std::string> Names_;
};

}  // namespace posicast
