#include "ErrorReport.h"

#include <QCoreApplication>
#include <QString>

#include <iostream>
#include <utility>

#include "ScopeExit.h"

namespace shared {

namespace {

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

std::function<void(const std::string&, const std::string&)>& Box() {
  static std::function<void(const std::string&, const std::string&)> box;
  return box;
}

bool boxOpen = false;
std::string lastReported;

std::string WithFullStop(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

// A box needs a widget application; asked by class name so this file needs
// Qt Core only.
bool CanShowBox() {
  const QCoreApplication* app = QCoreApplication::instance();
  return Box() && app != nullptr && app->inherits("QApplication");
}

}  // namespace

void SetErrorSink(std::function<void(const std::string&)> sink) {
  Sink() = std::move(sink);
}

void SetErrorBox(std::function<void(const std::string&, const std::string&)> box) {
  Box() = std::move(box);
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
  const std::string title = QCoreApplication::applicationName().toStdString();
  // The box runs its own event loop, so a repeating error (a failing log
  // every 2 s) would otherwise stack boxes on top of each other.
  if (boxOpen || !CanShowBox()) {
    std::cerr << title << ": " << shown << std::endl;
    return;
  }
  boxOpen = true;
  const ScopeExit closed([] { boxOpen = false; });
  // A copy: the box may be replaced from inside its own event loop.
  const auto box = Box();
  box(title, shown);
}

}  // namespace shared
