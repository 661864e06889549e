// Runs a function when the scope ends, however it ends: the handlers of
// this system may throw, and what must follow them (a counter dropped, a
// slot released, a timer restarted) must not be skipped.
#pragma once

#include <utility>

namespace common {

template <class Function>
class ScopeExit {
 public:
  explicit ScopeExit(Function function) : Function_(std::move(function)) {}
  ~ScopeExit() { Function_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Function Function_;
};

}  // namespace common
