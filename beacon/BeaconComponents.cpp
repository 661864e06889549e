#include "BeaconComponents.h"

#include <memory>

#include "TermiosSerialDevice.h"

namespace posicast {

BeaconComponents::BeaconComponents(const shared::IClock& clock)
    : GpsDataIn(std::make_unique<shared::TermiosSerialDevice>(),
                std::make_unique<shared::QtTimer>(), clock) {
  GpsDataIn.SetPort(pnCustom);
  GpsDataIn.SetPortName("\\\\.\\COM1");
  GpsDataIn.SetBaudRate(TBaudRate::br4800);
  GpsDataIn.SetPollingDelay(100);
}

}  // namespace posicast
