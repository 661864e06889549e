#include "QtEventLoopFactory.h"

#include "QtInputWatch.h"
#include "QtSockets.h"
#include "QtTimer.h"
#include "TermiosSerialDevice.h"

namespace shared {

WatchedSerialDevice QtEventLoopFactory::NewSerialDevice() {
  TermiosSerialDevice* device = nullptr;
  WatchedSerialDevice made{NewTermiosSerialDevice(device), nullptr};
  made.InputWatch = std::make_unique<QtInputWatch>([device] { return device->Descriptor(); });
  return made;
}

std::unique_ptr<ITimer> QtEventLoopFactory::NewTimer() {
  return std::make_unique<QtTimer>();
}

std::unique_ptr<IListeningSocket> QtEventLoopFactory::NewListeningSocket() {
  return std::make_unique<QtListeningSocket>();
}

}  // namespace shared
