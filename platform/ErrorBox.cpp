#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "ErrorReport.h"

namespace shared {

void InstallErrorBox() {
  // A box needs a widget application; without one reports go to standard error.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  SetErrorBox([](const std::string& title, const std::string& text) {
    QMessageBox::critical(nullptr, QString::fromStdString(title),
                          QString::fromLatin1(text.c_str()));
  });
}

}  // namespace shared
