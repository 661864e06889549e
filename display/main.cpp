#include <QApplication>

#include "ErrorBox.h"
#include "PosiviewUnit.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Titles the window and every error box.
  QCoreApplication::setApplicationName(QStringLiteral("Posiview"));
  InstallErrorBox();
  app.setWindowIcon(PosiviewIcon());
  TfmPosiview fmPosiview;
  fmPosiview.show();
  return QApplication::exec();
}
