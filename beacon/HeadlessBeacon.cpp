/*
 * Runs the beacon service on a plain Qt Core event loop, with no window. The constructor wires the
 * result callbacks and starts the service through FormCreate. A stop signal or the destructor,
 * whichever comes first, runs FormDestroy and frees it.
 */
#include "HeadlessBeacon.h"

#include <QCoreApplication>

#include <cstdlib>

#include "ErrorReport.h"

namespace posicast {

using shared::RunGuarded;

bool HeadlessWanted(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--headless") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset.
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

HeadlessBeacon::HeadlessBeacon(const std::vector<std::string>& args, const std::string& exeDir,
                               const shared::IClock& clock)
    : Parts_(clock), StopSignals_([this] { Shutdown(); }) {
  Service_ = std::make_unique<BeaconService>(Parts_.GpsDataIn, Parts_.GpsDataOut,
                                             Parts_.tmBeaconTimer, clock, View_);
  Service_->OnRecordWritten = [] { shared::ReportSuccess(); };
  Service_->OnRecordFailed = [](const std::string& text) { shared::ReportError(text); };
  // Failure is assumed until FormCreate returns; an exception skips the line that clears the flag.
  StartFailed_ = true;
  RunGuarded([&] {
    Service_->FormCreate(args, exeDir);
    StartFailed_ = false;
  });
}

HeadlessBeacon::~HeadlessBeacon() {
  // Null once Shutdown has run, so FormDestroy is not called twice.
  if (Service_) {
    RunGuarded([this] { Service_->FormDestroy(); });
    Service_.reset();
  }
}

// Closing the window does the same: goodbye first, then every connection
// is closed abortively.
void HeadlessBeacon::Shutdown() {
  if (Service_) {
    RunGuarded([this] { Service_->FormDestroy(); });
    Service_.reset();
  }
  QCoreApplication::exit(0);
}

int RunHeadlessBeacon(int argc, char** argv, const std::vector<std::string>& args) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Posicast");
  // Prefixes every error on standard error.
  shared::SetApplicationTitle("Posicast");
  int code = 0;
  {
    // The inner scope destroys the beacon while app still exists.
    HeadlessBeacon beacon(args, QCoreApplication::applicationDirPath().toStdString());
    code = beacon.StartFailed() ? 1 : QCoreApplication::exec();
  }
  // The event loop has ended, so deletions still posted with deleteLater are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

}  // namespace posicast
