// A periodic tick on the main thread. The platform layer implements it on
// its event loop; tests may fire OnTimer by hand.
#pragma once

#include <functional>

class ITimer {
 public:
  virtual ~ITimer() = default;
  // (Re)starts the period from now.
  virtual void Start(unsigned intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual unsigned Interval() const = 0;

  std::function<void()> OnTimer;
};
