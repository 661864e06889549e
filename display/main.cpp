#include <QApplication>

#include <string>
#include <vector>

#include "common/ErrorReport.h"
#include "display/DisplayCommandLine.h"
#include "display/DisplayWindow.h"
#include "platform/DesktopIntegration.h"
#include "platform/ErrorBox.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
  common::IgnoreBrokenPipes();
  const posiview::DisplayStart start =
      posiview::TakeDisplayCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (start.ExitCode) return *start.ExitCode;
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  common::SetApplicationTitle("Posiview");
  // A stop signal (a kill, a closing terminal) closes the window like its
  // close button, also while a box waits for a click.
  posiview::DisplayWindow* window = nullptr;
  bool stopping = false;
  platform::StopSignals stopSignals([&] {
    stopping = true;
    common::EndErrorBoxes();
    if (window != nullptr) window->close();
    // Leaves every running event loop, an open box's included.
    QCoreApplication::exit(0);
  });
  platform::InstallErrorBox();
  QApplication::setWindowIcon(posiview::PosiviewIcon());
  int code = 0;
  {
    posiview::DisplayWindow displayWindow(start.IniFile);
    window = &displayWindow;
    displayWindow.show();
    // A stop signal handled while the window was being shown (Wayland's
    // set-up dispatches events) asked to exit a loop not yet running.
    if (!stopping) code = QApplication::exec();
    window = nullptr;
  }
  platform::EndBeforeWaylandTeardown(code);
  return code;
}
