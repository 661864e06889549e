// The components the Qt beacon owns, on the platform's adapters: the
// receiver link on a termios device woken by its input, the listening
// socket, the beacon timer.
#pragma once

#include "Clock.h"
#include "QtSockets.h"
#include "QtTimer.h"
#include "SerialPoller.h"
#include "TermiosSerialDevice.h"

namespace posicast {

// In the order they must be built.
struct BeaconComponents {
  explicit BeaconComponents(const shared::IClock& clock);
  // Owned by GpsDataIn; its input watch asks it for the descriptor.
  shared::TermiosSerialDevice* Device = nullptr;
  TGPSConnector GpsDataIn;
  shared::QtListeningSocket GpsDataOut;
  shared::QtTimer tmBeaconTimer;
};

}  // namespace posicast
