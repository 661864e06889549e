/*
 * Makes a new Qt-based object on each call and hands its ownership to the caller.
 */
#include "platform/QtEventLoopFactory.h"

#include "platform/QtDescriptorWatch.h"
#include "platform/QtInputWatch.h"
#include "platform/QtNameResolver.h"
#include "platform/QtSockets.h"
#include "platform/QtTimer.h"
#include "platform/TermiosSerialDevice.h"

namespace platform {

interfaces::WatchedSerialDevice QtEventLoopFactory::NewSerialDevice() {
  TermiosSerialDevice* device = nullptr;
  interfaces::WatchedSerialDevice made{NewTermiosSerialDevice(device), nullptr};
  // Set in a second step because the lambda copies the device pointer, which is null until
  // NewTermiosSerialDevice has filled it in. The pointer does not own the device, so the device
  // must be alive whenever the watch asks for its descriptor.
  made.Watch = std::make_unique<QtInputWatch>([device] { return device->Descriptor(); });
  return made;
}

std::unique_ptr<interfaces::Timer> QtEventLoopFactory::NewTimer() {
  return std::make_unique<QtTimer>();
}

std::unique_ptr<interfaces::ListeningSocket> QtEventLoopFactory::NewListeningSocket() {
  return std::make_unique<QtListeningSocket>();
}

std::unique_ptr<interfaces::DescriptorWatch> QtEventLoopFactory::NewDescriptorWatch() {
  return std::make_unique<QtDescriptorWatch>();
}

std::unique_ptr<interfaces::NameResolver> QtEventLoopFactory::NewNameResolver() {
  return std::make_unique<QtNameResolver>();
}

}  // namespace platform
