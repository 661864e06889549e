// Host names to addresses without holding up the main thread: the system's
// resolver may wait seconds for a server that does not answer.
//
// REQUIRES: done runs on the main thread, once per Resolve, never inside
// Resolve and never after the resolver is destroyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace interfaces {

class NameResolver {
 public:
  // Numeric addresses (IPv4 or IPv6), or an empty list and the reason.
  using Done =
      std::function<void(const std::vector<std::string>& addresses, const std::string& error)>;

  virtual ~NameResolver() = default;
  virtual void Resolve(const std::string& host, Done done) = 0;
  // Every pending Resolve is forgotten: its done never runs.
  virtual void CancelAll() = 0;
};

}  // namespace interfaces
