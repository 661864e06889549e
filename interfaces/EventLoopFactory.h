// Makes the parts of the beacon that live on one event loop: the receiver's
// device with the watch that wakes the loop for its input, timers and the
// listening socket; and what a library that owns a socket needs of the
// loop (the MQTT client): a descriptor watch and a resolver. One implementation per event loop (Qt,
// Asio), so that the beacon is wired the same way on each.
#pragma once

#include <memory>

#include "interfaces/DescriptorWatch.h"
#include "interfaces/InputWatch.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/NameResolver.h"
#include "interfaces/SerialDevice.h"
#include "interfaces/Timer.h"

namespace interfaces {

struct WatchedSerialDevice {
  std::unique_ptr<SerialDevice> Device;
  // Watches Device; it must go before Device does.
  std::unique_ptr<InputWatch> Watch;
};

class EventLoopFactory {
 public:
  virtual ~EventLoopFactory() = default;
  virtual WatchedSerialDevice NewSerialDevice() = 0;
  virtual std::unique_ptr<Timer> NewTimer() = 0;
  virtual std::unique_ptr<ListeningSocket> NewListeningSocket() = 0;
  virtual std::unique_ptr<DescriptorWatch> NewDescriptorWatch() = 0;
  virtual std::unique_ptr<NameResolver> NewNameResolver() = 0;
};

}  // namespace interfaces
