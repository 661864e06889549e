#include "BeaconComponents.h"

#include <memory>

#include "BeaconService.h"
#include "QtInputWatch.h"

namespace posicast {

namespace {

std::unique_ptr<shared::ISerialDevice> NewDevice(shared::TermiosSerialDevice*& device) {
  auto owned = std::make_unique<shared::TermiosSerialDevice>();
  device = owned.get();
  return owned;
}

}  // namespace

BeaconComponents::BeaconComponents(const shared::IClock& clock)
    : GpsDataIn(NewDevice(Device), std::make_unique<shared::QtTimer>(), clock,
                std::make_unique<shared::QtInputWatch>([this] { return Device->Descriptor(); })) {
  UseDesignedSettings(GpsDataIn);
}

}  // namespace posicast
