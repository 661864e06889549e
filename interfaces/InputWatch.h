// Tells the serial poller when its device has input, so that a receiver
// that says nothing costs no wake-ups.
//
// REQUIRES: OnReadable runs on the main thread, at most once per Arm() and
// never after Disarm(); a device that has hung up or failed counts as
// readable. Disarm() must come before the device is closed.
#pragma once

#include <functional>

namespace interfaces {

class InputWatch {
 public:
  virtual ~InputWatch() = default;
  // Watches the device as it is open now; does nothing while it is closed.
  virtual void Arm() = 0;
  virtual void Disarm() = 0;

  std::function<void()> OnReadable;
};

}  // namespace interfaces
