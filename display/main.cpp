#include <QApplication>

#include <string>
#include <vector>

#include "DisplayCommandLine.h"
#include "ErrorBox.h"
#include "PosiviewUnit.h"

int main(int argc, char** argv) {
  if (const auto code = TakeDisplayCommandLine(std::vector<std::string>(argv + 1, argv + argc)))
    return *code;
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  InstallErrorBox();
  app.setWindowIcon(PosiviewIcon());
  TfmPosiview fmPosiview;
  fmPosiview.show();
  return QApplication::exec();
}
