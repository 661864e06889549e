#include "common/ErrorReport.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <utility>
#include <vector>

#include "common/ScopeExit.h"

namespace common {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kRepeatSummaryEvery = std::chrono::minutes(1);

// A failure reported since the last success, with the repeats not yet
// written out.
struct OutstandingFailure {
  std::string Title;
  std::string Text;
  long Repeats = 0;
  SteadyClock::time_point LastWritten;
};

// Every line on standard error: the title is the caller's, as at exit the
// program's own may be gone already. One write per line, so that lines of
// several programs on one journal do not interleave. A reader that went
// away loses the line, and the stream is made good for the next one.
void WriteLine(const std::string& title, const std::string& text) {
  std::cerr.clear();
  std::cerr << (title + ": " + text + "\n") << std::flush;
  std::cerr.clear();
}

void WriteRepeats(OutstandingFailure& failure) {
  if (failure.Repeats == 0) return;
  WriteLine(failure.Title, failure.Text + " (repeated " + std::to_string(failure.Repeats) +
                               (failure.Repeats == 1 ? " time)" : " times)"));
  failure.Repeats = 0;
  failure.LastWritten = SteadyClock::now();
}

struct ReportState {
  std::function<void(const std::string&)> Sink;
  std::function<void(const std::string&, const std::string&)> Box;
  bool BoxOpen = false;
  bool BoxesEnded = false;
  std::vector<OutstandingFailure> Outstanding;

  // Repeats still uncounted on standard error when the program ends.
  ~ReportState() {
    for (OutstandingFailure& failure : Outstanding) WriteRepeats(failure);
  }
};

ReportState& State() {
  static ReportState state;
  return state;
}

std::string& Title() {
  // The program's own name until the program gives its title.
  static std::string title = program_invocation_short_name;
  return title;
}

// A question or an exclamation ends its sentence already.
std::string WithFullStop(std::string text) {
  if (text.empty() || (text.back() != '.' && text.back() != '?' && text.back() != '!')) text += '.';
  return text;
}

}  // namespace

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void SetApplicationTitle(const std::string& title) {
  Title() = title;
}

void SetErrorSink(std::function<void(const std::string&)> sink) {
  State().Sink = std::move(sink);
}

void SetErrorBox(std::function<void(const std::string&, const std::string&)> box) {
  State().Box = std::move(box);
}

void ReportError(const std::string& text) {
  ReportState& state = State();
  const std::string shown = WithFullStop(text);
  if (state.Sink) {
    state.Sink(shown);
    return;
  }
  const auto known = std::find_if(state.Outstanding.begin(), state.Outstanding.end(),
                                  [&](const OutstandingFailure& f) { return f.Text == shown; });
  if (known != state.Outstanding.end()) {
    // A failure that comes back with every record or every attempt (a full
    // disk, a host that cannot be resolved) is counted, not shown each time.
    ++known->Repeats;
    if (SteadyClock::now() - known->LastWritten >= kRepeatSummaryEvery) WriteRepeats(*known);
    return;
  }
  const std::string title = Title();
  state.Outstanding.push_back({title, shown, 0, SteadyClock::now()});
  // The box runs its own event loop, so a repeating error (a failing log
  // every 2 s) would otherwise stack boxes on top of each other.
  if (state.BoxOpen || state.BoxesEnded || !state.Box) {
    WriteLine(title, shown);
    return;
  }
  state.BoxOpen = true;
  const ScopeExit closed([] { State().BoxOpen = false; });
  // A copy: the box may be replaced from inside its own event loop.
  const auto box = state.Box;
  box(title, shown);
}

void WriteNote(const std::string& text) {
  WriteLine(Title(), text);
}

void ReportSuccess() {
  std::vector<OutstandingFailure>& outstanding = State().Outstanding;
  if (outstanding.empty()) return;
  for (OutstandingFailure& failure : outstanding) WriteRepeats(failure);
  outstanding.clear();
}

void EndErrorBoxes() {
  State().BoxesEnded = true;
}

}  // namespace common
