#include "platform/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "common/ErrorReport.h"

namespace platform {

namespace {

// The program's own window, so that the box stacks above it (both windows
// stay on top of others) and is centred over it.
QWidget* BoxOwner() {
  QWidget* active = QApplication::activeWindow();
  if (active != nullptr && active->windowType() != Qt::Popup &&
      qobject_cast<QMessageBox*>(active) == nullptr)
    return active;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    if (widget->isVisible() && (type == Qt::Window || type == Qt::Tool) &&
        qobject_cast<QMessageBox*>(widget) == nullptr)
      return widget;
  }
  return nullptr;
}

}  // namespace

void InstallErrorBox() {
  // A box needs a widget application; without one reports go to standard error.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  common::SetErrorBox([](const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, BoxOwner());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Host names and paths are shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    // Once it is on screen: in front, and the key focus with it, so that
    // Return closes it.
    QTimer::singleShot(0, &box, [&box] {
      box.raise();
      box.activateWindow();
    });
    box.exec();
  });
}

}  // namespace platform
