/*
 * Makes the event loop's parts around one io_context, held by reference, which must outlive the
 * factory and the parts made from it.
 */
#include "platform/AsioEventLoopFactory.h"

#include "platform/AsioDescriptorWatch.h"
#include "platform/AsioInputWatch.h"
#include "platform/AsioSockets.h"
#include "platform/AsioTimer.h"
#include "platform/PosixNameResolver.h"
#include "platform/TermiosSerialDevice.h"

namespace platform {

interfaces::WatchedSerialDevice AsioEventLoopFactory::NewSerialDevice() {
  TermiosSerialDevice* device = nullptr;
  interfaces::WatchedSerialDevice made{NewTermiosSerialDevice(device), nullptr};
  // The watch asks the device for its descriptor at each Arm, so a reopened device needs no new
  // watch. The lambda keeps a plain pointer to the device that made owns, so the device must exist
  // whenever the watch is armed.
  made.Watch = std::make_unique<AsioInputWatch>(Io_, [device] { return device->Descriptor(); });
  return made;
}

std::unique_ptr<interfaces::Timer> AsioEventLoopFactory::NewTimer() {
  return std::make_unique<AsioTimer>(Io_);
}

std::unique_ptr<interfaces::ListeningSocket> AsioEventLoopFactory::NewListeningSocket() {
  return std::make_unique<AsioListeningSocket>(Io_);
}

std::unique_ptr<interfaces::DescriptorWatch> AsioEventLoopFactory::NewDescriptorWatch() {
  return std::make_unique<AsioDescriptorWatch>(Io_);
}

std::unique_ptr<interfaces::NameResolver> AsioEventLoopFactory::NewNameResolver() {
  // The io_context runs without locks, which Asio's own resolver needs.
  return std::make_unique<PosixNameResolver>(std::make_unique<AsioDescriptorWatch>(Io_));
}

}  // namespace platform
