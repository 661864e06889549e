#include "ErrorReport.h"

#include <errno.h>

#include <iostream>
#include <utility>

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

std::string& Title() {
  // The program's own name until the program gives its title.
  static std::string title = program_invocation_short_name;
  return title;
}

std::string WithFullStop(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

}  // namespace

void SetApplicationTitle(const std::string& title) {
  Title() = title;
}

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
  const std::string title = Title();
  // The box runs its own event loop, so a repeating error (a failing log
  // every 2 s) would otherwise stack boxes on top of each other.
  if (boxOpen || !Box()) {
    std::cerr << title << ": " << shown << std::endl;
    return;
  }
  boxOpen = true;
  struct Closed {
    ~Closed() { boxOpen = false; }
  } closed;
  // A copy: the box may be replaced from inside its own event loop.
  const auto box = Box();
  box(title, shown);
}

}  // namespace shared
