// The beacon as every host owns it, on the parts its event loop's factory
// makes: the receiver link, the listening socket, the beacon timer, and the
// service wired to them, its debug records reported through the error
// report. A host adds only what is its own: a window, or stop signals.
#pragma once

#include <memory>

#include "BeaconService.h"
#include "Clock.h"
#include "EventLoopFactory.h"
#include "ListeningSocket.h"
#include "SerialPoller.h"
#include "Timer.h"

namespace posicast {

// In the order they must be built.
class BeaconComponents {
 public:
  BeaconComponents(shared::EventLoopFactory& loop, const shared::IClock& clock, IBeaconView& view);
  ~BeaconComponents();
  BeaconComponents(const BeaconComponents&) = delete;
  BeaconComponents& operator=(const BeaconComponents&) = delete;

  BeaconService& Service() { return *Service_; }
  // Goodbye to every client, every connection closed, the receiver closed
  // and the timers stopped; the service is gone after it. Twice is once.
  void Stop();

  TGPSConnector GpsDataIn;
  const std::unique_ptr<shared::IListeningSocket> GpsDataOut;
  const std::unique_ptr<shared::ITimer> tmBeaconTimer;

 private:
  std::unique_ptr<BeaconService> Service_;
};

}  // namespace posicast
