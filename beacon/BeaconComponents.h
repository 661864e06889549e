// The components both beacon programs own, on the platform's adapters: the
// receiver link on a termios device, the listening socket, the beacon timer.
#pragma once

#include "Clock.h"
#include "QtSockets.h"
#include "QtTimer.h"
#include "SerialPoller.h"

namespace posicast {

// In the order they must be built.
struct BeaconComponents {
  explicit BeaconComponents(const shared::IClock& clock);
  TGPSConnector GpsDataIn;
  shared::QtListeningSocket GpsDataOut;
  shared::QtTimer tmBeaconTimer;
};

}  // namespace posicast
