// Program entry of the beacon: a window with a tray icon, or, with no
// display (or --headless), the headless beacon of posicast-headless, which
// is decided before anything of Qt starts.
#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "AsioHeadlessBeacon.h"
#include "BeaconCommandLine.h"
#include "BeaconWindow.h"
#include "ErrorBox.h"
#include "ErrorReport.h"
#include "StopSignals.h"

int main(int argc, char** argv) {
  // Qt removes its own options from argv; the switches are read as given.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto code = posicast::TakeBeaconCommandLine(args, false)) return *code;
  if (posicast::HeadlessWanted(args)) return posicast::RunAsioHeadlessBeacon(args);
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Posicast");
  shared::SetApplicationTitle("Posicast");
  // A stop signal (a kill, a closing terminal) closes the window like its
  // close button, also while a box waits for a click: installed before the
  // start-up, whose failures open boxes.
  posicast::TfmPosicast* window = nullptr;
  bool stopping = false;
  shared::StopSignals stopSignals([&] {
    stopping = true;
    shared::EndErrorBoxes();
    if (window != nullptr) window->close();
    // Leaves every running event loop, an open box's included.
    QCoreApplication::exit(0);
  });
  shared::InstallErrorBox();
  // An error box or a window hidden in the tray must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    auto fmPosicast = std::make_unique<posicast::TfmPosicast>(
        args, QCoreApplication::applicationDirPath().toStdString());
    window = fmPosicast.get();
    if (stopping) {
      // Stopped while a start-up box was open.
      fmPosicast->close();
    } else {
      fmPosicast->show();
      code = QCoreApplication::exec();
    }
    window = nullptr;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
