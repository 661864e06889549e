// Program entry of the beacon: a window with a tray icon, or, with no
// display (or --headless), the same beacon without either.
#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "PosicastUnit.h"

namespace {

int RunEventLoop() {
  const int code = QCoreApplication::exec();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt removes its own options from argv; the switches are read as given.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (HeadlessWanted(args)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Posicast");
    int code = 0;
    {
      THeadlessPosicast beacon(args, QCoreApplication::applicationDirPath().toStdString());
      code = RunEventLoop();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
  }
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Posicast");
  // An error box or a window hidden in the tray must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    auto fmPosicast =
        std::make_unique<TfmPosicast>(args, QCoreApplication::applicationDirPath().toStdString());
    fmPosicast->show();
    code = RunEventLoop();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
