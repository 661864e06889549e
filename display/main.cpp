#include <QApplication>

#include <string>
#include <vector>

#include "DisplayCommandLine.h"
#include "DisplayWindow.h"
#include "ErrorBox.h"

int main(int argc, char** argv) {
  if (const auto code =
          posiview::TakeDisplayCommandLine(std::vector<std::string>(argv + 1, argv + argc)))
    return *code;
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  shared::InstallErrorBox();
  app.setWindowIcon(posiview::PosiviewIcon());
  posiview::TfmPosiview fmPosiview;
  fmPosiview.show();
  return QApplication::exec();
}
