// A periodic tick on the main thread.
//
// REQUIRES: OnTimer runs on the thread that started the timer, never while
// another handler of that thread runs (a modal box's own loop excepted);
// Stop() means no further OnTimer until the next Start(). Tests fire
// OnTimer by hand instead of waiting.
#pragma once

#include <functional>

namespace interfaces {

class Timer {
 public:
  virtual ~Timer() = default;
  // (Re)starts the period from now.
  virtual void Start(unsigned intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual unsigned Interval() const = 0;

  std::function<void()> OnTimer;
};

}  // namespace interfaces
