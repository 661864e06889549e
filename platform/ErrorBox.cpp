#include "ErrorBox.h"

#include <QMessageBox>
#include <QString>

#include "ErrorReport.h"

namespace shared {

void InstallErrorBox() {
  SetErrorBox([](const std::string& title, const std::string& text) {
    QMessageBox::critical(nullptr, QString::fromStdString(title),
                          QString::fromLatin1(text.c_str()));
  });
}

}  // namespace shared
