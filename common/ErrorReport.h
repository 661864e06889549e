// The error report: an error that escapes an event handler is shown in a
// modal box titled with the application name, and the program goes on.
// Whatever the programs tell the person running them on standard error
// goes out here, after the same title.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace common {

// Shows text (with a full stop added when it has none). At most one box is
// open at a time: errors arriving while one is open, and every error when
// no box is installed or there is no widget application (headless), go to
// standard error.
//
// A failure is news until something succeeds again (ReportSuccess): a text
// identical to one reported since then is a repeat. Repeats are counted and
// written to standard error collapsed, "<text> (repeated 12 times)", when
// the failure ends, at most once a minute while it lasts, and when the
// program ends.
void ReportError(const std::string& text);

// A line for the person running the program, on standard error after the
// title: "Posicast: receiver opened: /dev/ttyUSB0".
void WriteNote(const std::string& text);

// Where a part sends its notes: to standard error, unless the host shows
// them its own way.
class NoteSink {
 public:
  virtual ~NoteSink() = default;
  virtual void Note(const std::string& text) { WriteNote(text); }
};

// The operation that failed works again (a record was written, a connection
// attempt got under way): its next failure is reported as news.
void ReportSuccess();

// The program is stopping and must not wait for a click: from now on every
// report goes to standard error.
void EndErrorBoxes();

// Tests can take the reports instead; pass an empty function to restore
// the default.
void SetErrorSink(std::function<void(const std::string& text)> sink);

// A reader of standard error or a peer of a socket that goes away (a
// pipe into "head", a restarted log collector, a reset client) fails the
// write instead of ending the program: called first thing by every program.
void IgnoreBrokenPipes();

// Titles the box and prefixes standard error; the program's file name
// until this is called.
void SetApplicationTitle(const std::string& title);

// The box itself lives with the widgets (ErrorBox.h), so that a program
// without them links no GUI library or Qt at all; an empty function
// removes it.
void SetErrorBox(std::function<void(const std::string& title, const std::string& text)> box);

// Runs a handler, reporting whatever it throws.
template <class Handler>
void RunGuarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportError(e.what());
  } catch (...) {
    ReportError("Unknown error");
  }
}

}  // namespace common
