#include <QApplication>

#include <string>
#include <vector>

#include "DisplayCommandLine.h"
#include "DisplayWindow.h"
#include "ErrorBox.h"
#include "ErrorReport.h"
#include "StopSignals.h"

int main(int argc, char** argv) {
  if (const auto code =
          posiview::TakeDisplayCommandLine(std::vector<std::string>(argv + 1, argv + argc)))
    return *code;
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  shared::SetApplicationTitle("Posiview");
  // A stop signal (a kill, a closing terminal) closes the window like its
  // close button, also while a box waits for a click.
  posiview::TfmPosiview* window = nullptr;
  shared::StopSignals stopSignals([&] {
    shared::EndErrorBoxes();
    if (window != nullptr) window->close();
    // Leaves every running event loop, an open box's included.
    QCoreApplication::exit(0);
  });
  shared::InstallErrorBox();
  QApplication::setWindowIcon(posiview::PosiviewIcon());
  posiview::TfmPosiview fmPosiview;
  window = &fmPosiview;
  fmPosiview.show();
  const int code = QApplication::exec();
  window = nullptr;
  return code;
}
