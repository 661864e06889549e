// The beacon as every host owns it, on the parts its event loop's factory
// makes: the receiver link, the listening sockets, the timers, the service
// of the main port wired to them and the outputs beside it. A host adds
// only what is its own: a window, or stop signals.
#pragma once

#include <memory>

#include "beacon/hosts/RemoteOutputs.h"
#include "beacon/mainport/BeaconService.h"
#include "beacon/outputs/BeaconOutputs.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/ConfigLocation.h"
#include "interfaces/Clock.h"
#include "interfaces/DatagramSender.h"
#include "interfaces/EventLoopFactory.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/RefclockMemory.h"
#include "interfaces/Timer.h"

namespace posicast {

// In the order they must be built.
class BeaconComponents {
 public:
  BeaconComponents(interfaces::EventLoopFactory& loop, const interfaces::Clock& clock,
                   BeaconView& view);
  ~BeaconComponents();
  BeaconComponents(const BeaconComponents&) = delete;
  BeaconComponents& operator=(const BeaconComponents&) = delete;

  BeaconService& Service() { return *Service_; }
  // The main port, then the outputs beside it, as the command line and the
  // INI file set them; throws when the main port cannot be served.
  void Start(const std::vector<std::string>& args, const common::ProgramLocations& locations);
  // Goodbye to every client, every connection closed, the receiver closed
  // and the timers stopped; the service is gone after it. Twice is once.
  void Stop();

  SerialPoller ReceiverLink;
  const std::unique_ptr<interfaces::ListeningSocket> Listener;
  const std::unique_ptr<interfaces::Timer> BeaconTimer;
  // The outputs beside the main port: listeners that open nothing unless
  // their key is set.
  const std::unique_ptr<interfaces::ListeningSocket> NmeaListener;
  const std::unique_ptr<interfaces::ListeningSocket> JsonListener;
  // chrony's refclock socket, opened at the first sample.
  const std::unique_ptr<interfaces::DatagramSender> ChronySender;
  // chrony's SHM refclock, attached at the first sample.
  const std::unique_ptr<interfaces::RefclockMemory> ChronyShm;
  const std::unique_ptr<interfaces::ListeningSocket> WebListener;
  const std::unique_ptr<interfaces::Timer> WebTick;
  RemoteOutputs Remote;
  std::unique_ptr<BeaconOutputs> Outputs;

 private:
  std::unique_ptr<BeaconService> Service_;
};

}  // namespace posicast
