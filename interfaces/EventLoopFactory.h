// Makes the parts of the beacon that live on one event loop: the receiver's
// device with the watch that wakes the loop for its input, timers and the
// listening socket. One implementation per event loop (Qt, Asio), so that
// the beacon is wired the same way on each.
#pragma once

#include <memory>

#include "InputWatch.h"
#include "ListeningSocket.h"
#include "SerialDevice.h"
#include "Timer.h"

namespace shared {

struct WatchedSerialDevice {
  std::unique_ptr<ISerialDevice> Device;
  // Watches Device; it must go before Device does.
  std::unique_ptr<IInputWatch> InputWatch;
};

class EventLoopFactory {
 public:
  virtual ~EventLoopFactory() = default;
  virtual WatchedSerialDevice NewSerialDevice() = 0;
  virtual std::unique_ptr<ITimer> NewTimer() = 0;
  virtual std::unique_ptr<IListeningSocket> NewListeningSocket() = 0;
};

}  // namespace shared
