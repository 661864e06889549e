// The beacon without a window or tray icon: errors go to standard error and
// SIGINT/SIGTERM/SIGHUP end it as closing the window would. Qt Core and Network
// only, so that a headless program loads no GUI library.
#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "BeaconComponents.h"
#include "BeaconService.h"
#include "StopSignals.h"
#include "SystemClock.h"

namespace posicast {

class HeadlessBeacon final : public QObject {
 public:
  HeadlessBeacon(const std::vector<std::string>& args, const std::string& exeDir,
                 const shared::IClock& clock = shared::SystemClock());
  ~HeadlessBeacon() override;

  BeaconService& Service() { return *Service_; }
  // The start-up failed (listening, or the debug log): the beacon would
  // serve nobody, so the program ends with status 1 instead of running.
  bool StartFailed() const { return StartFailed_; }
  shared::QtListeningSocket& GpsDataOut() { return Parts_.GpsDataOut; }
  // Goodbye to every client, close everything, then leave the event loop with 0.
  void Shutdown();

 private:
  BeaconComponents Parts_;
  NoBeaconView View_;
  std::unique_ptr<BeaconService> Service_;
  shared::StopSignals StopSignals_;
  bool StartFailed_ = false;
};

// True with --headless anywhere, or with no display to draw on.
bool HeadlessWanted(const std::vector<std::string>& args);

// The whole windowless program: its own QCoreApplication, the beacon and
// the event loop; returns the exit code. The switches are read from args as
// given (argv keeps the program's own name for Qt).
int RunHeadlessBeacon(int argc, char** argv, const std::vector<std::string>& args);

}  // namespace posicast
