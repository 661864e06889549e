// Program entry of the beacon: a window with a tray icon, or, with no
// display (or --headless), the same beacon without either.
#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "BeaconWindow.h"
#include "ErrorBox.h"
#include "ErrorReport.h"
#include "HeadlessBeacon.h"
#include "StopSignals.h"

int main(int argc, char** argv) {
  // Qt removes its own options from argv; the switches are read as given.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (posicast::HeadlessWanted(args)) return posicast::RunHeadlessBeacon(argc, argv, args);
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Posicast");
  shared::SetApplicationTitle("Posicast");
  shared::InstallErrorBox();
  // An error box or a window hidden in the tray must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    auto fmPosicast = std::make_unique<posicast::TfmPosicast>(
        args, QCoreApplication::applicationDirPath().toStdString());
    fmPosicast->show();
    // A session that ends, or a kill, closes the window like its close button.
    posicast::StopSignals stopSignals([&] { fmPosicast->close(); });
    code = QCoreApplication::exec();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
