#include "BeaconComponents.h"

#include <memory>

#include "BeaconService.h"
#include "QtInputWatch.h"

namespace posicast {

BeaconComponents::BeaconComponents(const shared::IClock& clock)
    : GpsDataIn(shared::NewTermiosSerialDevice(Device), std::make_unique<shared::QtTimer>(), clock,
                std::make_unique<shared::QtInputWatch>([this] { return Device->Descriptor(); })) {
  UseDesignedSettings(GpsDataIn);
}

}  // namespace posicast
