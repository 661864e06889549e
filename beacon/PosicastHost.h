// What the beacon needs to run without a window: the components every host
// owns, the stop signals and the windowless host itself. Qt Core and Network
// only, so that a headless program loads no GUI library.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GPSDrv.h"
#include "PosicastCore.h"
#include "QtSerialDevice.h"
#include "QtSocketLayer.h"
#include "QtTimer.h"

// The components both hosts own, in the order they must be built.
struct TPosicastComponents {
  explicit TPosicastComponents(const IClock& clock);
  TGPSConnector GpsDataIn;
  TQtListeningSocket GpsDataOut;
  TQtTimer tmBeaconTimer;
};

// SIGINT and SIGTERM, turned into a call on the event loop: the handler
// only writes a byte into a pipe.
class TStopSignals final : public QObject {
 public:
  explicit TStopSignals(std::function<void()> onStop);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  std::function<void()> OnStop_;
  int Pipe_[2] = {-1, -1};
  QSocketNotifier* Notifier_ = nullptr;
};

// The beacon without a window or tray icon: errors go to standard error and
// SIGINT/SIGTERM end it as closing the window would.
class THeadlessPosicast final : public QObject {
 public:
  THeadlessPosicast(const std::vector<std::string>& args, const std::string& exeDir,
                    const IClock& clock = SystemClock());
  ~THeadlessPosicast() override;

  TPosicastCore& Core() { return *Core_; }
  TQtListeningSocket& GpsDataOut() { return Parts_.GpsDataOut; }
  // Goodbye to every client, close everything, then leave the event loop with 0.
  void Shutdown();

 private:
  TPosicastComponents Parts_;
  TNoView View_;
  std::unique_ptr<TPosicastCore> Core_;
  TStopSignals StopSignals_;
};

// True with --headless anywhere, or with no display to draw on.
bool HeadlessWanted(const std::vector<std::string>& args);

// The whole windowless program: its own QCoreApplication, the beacon and
// the event loop; returns the exit code. The switches are read from args as
// given (argv keeps the program's own name for Qt).
int RunHeadlessPosicast(int argc, char** argv, const std::vector<std::string>& args);
