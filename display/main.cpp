#include <QApplication>

#include "DisplayWindow.h"
#include "ErrorBox.h"
#include "ErrorReport.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  shared::SetApplicationTitle("Posiview");
  shared::InstallErrorBox();
  app.setWindowIcon(posiview::PosiviewIcon());
  posiview::TfmPosiview fmPosiview;
  fmPosiview.show();
  return QApplication::exec();
}
