#include "AsioEventLoopFactory.h"

#include "AsioInputWatch.h"
#include "AsioSockets.h"
#include "AsioTimer.h"
#include "TermiosSerialDevice.h"

namespace shared {

WatchedSerialDevice AsioEventLoopFactory::NewSerialDevice() {
  TermiosSerialDevice* device = nullptr;
  WatchedSerialDevice made{NewTermiosSerialDevice(device), nullptr};
  made.InputWatch =
      std::make_unique<AsioInputWatch>(Io_, [device] { return device->Descriptor(); });
  return made;
}

std::unique_ptr<ITimer> AsioEventLoopFactory::NewTimer() {
  return std::make_unique<AsioTimer>(Io_);
}

std::unique_ptr<IListeningSocket> AsioEventLoopFactory::NewListeningSocket() {
  return std::make_unique<AsioListeningSocket>(Io_);
}

}  // namespace shared
