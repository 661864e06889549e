// Program entry of the beacon: a window with a tray icon, or, with no
// display (or --headless), the headless beacon of posicast-headless, which
// is decided before anything of Qt starts.
#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "beacon/hosts/AsioHeadlessBeacon.h"
#include "beacon/hosts/BeaconCommandLine.h"
#include "beacon/hosts/BeaconWindow.h"
#include "common/ErrorReport.h"
#include "platform/DesktopIntegration.h"
#include "platform/ErrorBox.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
  common::IgnoreBrokenPipes();
  // Qt removes its own options from argv; the switches are read as given.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const posicast::BeaconStart start = posicast::TakeBeaconCommandLine(args, false);
  if (start.ExitCode) return *start.ExitCode;
  if (start.Headless) return posicast::RunAsioHeadlessBeacon(args, start.Locations);
  // A small window that stays on top where it was put: XWayland can do
  // that, Wayland cannot.
  platform::PreferX11OverWayland();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Posicast");
  common::SetApplicationTitle("Posicast");
  // Titles the window and every error box with the program's icon.
  QApplication::setWindowIcon(posicast::PosicastIcon());
  // A stop signal (a kill, a closing terminal) closes the window like its
  // close button, also while a box waits for a click: installed before the
  // start-up, whose failures open boxes.
  posicast::BeaconWindow* window = nullptr;
  bool stopping = false;
  platform::StopSignals stopSignals([&] {
    stopping = true;
    common::EndErrorBoxes();
    if (window != nullptr) window->close();
    // Leaves every running event loop, an open box's included.
    QCoreApplication::exit(0);
  });
  platform::InstallErrorBox();
  // An error box or a window hidden in the tray must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    auto beaconWindow = std::make_unique<posicast::BeaconWindow>(args, start.Locations);
    window = beaconWindow.get();
    if (stopping) {
      // Stopped while a start-up box was open.
      beaconWindow->close();
    } else {
      beaconWindow->show();
      // A stop signal handled while the window was being shown (Wayland's
      // set-up dispatches events) asked to exit a loop not yet running.
      if (!stopping) code = QCoreApplication::exec();
    }
    window = nullptr;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  platform::EndBeforeWaylandTeardown(code);
  return code;
}
