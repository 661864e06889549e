#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <iostream>
#include <utility>

namespace {

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

bool boxOpen = false;
std::string lastReported;

std::string WithFullStop(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

}  // namespace

void SetErrorSink(std::function<void(const std::string&)> sink) {
  Sink() = std::move(sink);
}

void ReportError(const std::string& text) {
  const std::string shown = WithFullStop(text);
  if (Sink()) {
    Sink()(shown);
    return;
  }
  // A failure that comes back with every record or every attempt (a full
  // disk, a host that cannot be resolved) is reported once, not once a tick.
  if (shown == lastReported) return;
  lastReported = shown;
  const QString title = QCoreApplication::applicationName();
  // The box runs its own event loop, so a repeating error (a failing log
  // every 2 s) would otherwise stack boxes on top of each other.
  if (boxOpen || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::cerr << title.toStdString() << ": " << shown << std::endl;
    return;
  }
  boxOpen = true;
  QMessageBox::critical(nullptr, title, QString::fromLatin1(shown.c_str()));
  boxOpen = false;
}
