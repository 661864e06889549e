/*
 * Decides whether a host, with or without a port, is one the program answers to. The constructor
 * and Allows both pass names through Folded, so they compare equal whatever their case or one
 * trailing dot. Numeric IPv4 and bracketed IPv6 addresses are accepted by form alone, without a
 * look at the list.
 */
#include "beacon/outputs/AllowedHosts.h"

#include <algorithm>
#include <cctype>

namespace posicast {

namespace {

std::string Folded(std::string_view name) {
  std::string folded(name);
  if (!folded.empty() && folded.back() == '.') folded.pop_back();
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

bool AllDigits(std::string_view text) {
  // True for empty text as well, so "localhost:" with nothing after the colon is accepted.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// 127.0.0.1: four decimal numbers up to 255, as browsers write them.
bool IsIpv4Literal(std::string_view host) {
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // The length and digit tests come first so that std::stoi gets only one to three digits and
    // cannot throw.
    if (part.empty() || part.size() > 3 || !AllDigits(part) || std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// [::1] or [::ffff:127.0.0.1]: no name in the domain system has brackets.
bool IsIpv6Literal(std::string_view inner) {
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
}

}  // namespace

AllowedHosts::AllowedHosts(const std::vector<std::string>& names) : Names_{"localhost"} {
  for (const std::string& name : names) {
    std::string folded = Folded(name);
    if (!folded.empty()) Names_.push_back(std::move(folded));
  }
}

bool AllowedHosts::Allows(std::string_view host) const {
  // Brackets are handled before the port, since the address itself holds colons: "[::1]:80" splits
  // into "::1" and ":80".
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !(after[0] == ':' && AllDigits(after.substr(1)))) return false;
    return IsIpv6Literal(host.substr(1, close - 1));
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    // An IPv6 address without brackets ends here: "::1" is cut at its first colon and ":1" is not
    // all digits.
    if (!AllDigits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  if (IsIpv4Literal(host)) return true;
  const std::string folded = Folded(host);
  return std::find(Names_.begin(), Names_.end(), folded) != Names_.end();
}

std::vector<std::string> AllowedHosts::MachineNames(const std::string& machineName) {
  if (machineName.empty()) return {};
  std::vector<std::string> names{machineName};
  // "alpha.example.org" gives itself, "alpha" and "alpha.local"; a plain "alpha" is its own label
  // and is not listed twice.
  const std::string label = machineName.substr(0, machineName.find('.'));
  if (label != machineName) names.push_back(label);
  names.push_back(label + ".local");
  return names;
}

}  // namespace posicast
