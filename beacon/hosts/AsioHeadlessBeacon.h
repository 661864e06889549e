// The headless beacon on Asio, without Qt: one io_context on one thread
// runs the beacon's components (BeaconComponents.h) and the stop signals.
// Errors go to standard error; SIGINT, SIGTERM and SIGHUP end it as closing
// the window would. Both executables run it: posicast-headless always,
// posicast with --headless or without a display.
#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <string>
#include <vector>

#include "beacon/hosts/BeaconComponents.h"
#include "beacon/mainport/BeaconService.h"
#include "beacon/receiver/SerialPoller.h"
#include "common/ConfigLocation.h"
#include "common/SystemClock.h"
#include "interfaces/ListeningSocket.h"
#include "platform/AsioEventLoopFactory.h"

namespace posicast {

class AsioHeadlessBeacon {
 public:
  explicit AsioHeadlessBeacon(asio::io_context& io,
                              const interfaces::Clock& clock = common::SystemClock());
  ~AsioHeadlessBeacon();
  AsioHeadlessBeacon(const AsioHeadlessBeacon&) = delete;
  AsioHeadlessBeacon& operator=(const AsioHeadlessBeacon&) = delete;

  // Start-up from the command line and posicast.ini; throws
  // when the beacon cannot serve (it cannot listen, or cannot create its
  // debug log).
  void Start(const std::vector<std::string>& args, const common::ProgramLocations& locations);
  // Goodbye to every client, close everything, and let the loop end.
  void Shutdown();

  BeaconService& Service() { return Parts_.Service(); }
  interfaces::ListeningSocket& Listener() { return *Parts_.Listener; }
  SerialPoller& ReceiverLink() { return Parts_.ReceiverLink; }

 private:
  asio::io_context& Io_;
  // Taken first, so that a stop signal during start-up is not lost.
  asio::signal_set StopSignals_;
  platform::AsioEventLoopFactory Loop_;
  NoBeaconView View_;
  BeaconComponents Parts_;
};

// The whole program: returns the exit code, 1 when start-up failed.
int RunAsioHeadlessBeacon(const std::vector<std::string>& args,
                          const common::ProgramLocations& locations);

}  // namespace posicast
