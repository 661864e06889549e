/*
 * Carries stop signals out of the signal handler to the event loop through a pipe. The handler
 * writes one byte; the notifier on the read end empties the pipe and then calls OnStop_, so
 * signals that arrive close together may share one call.
 */
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "common/ErrorReport.h"

namespace platform {

namespace {

// A closing terminal (SIGHUP) ends the program as politely as a kill does.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int signalWriteEnd = -1;

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &byte, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : OnStop_(std::move(onStop)) {
  // Non-blocking on both ends: a full pipe can't hang the handler, and the draining loop ends once
  // the pipe is empty.
  if (::pipe2(Pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = Pipe_[1];
  Notifier_ = new QSocketNotifier(Pipe_[0], QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] {
    char drained[16];
    while (::read(Pipe_[0], drained, sizeof drained) > 0) {
    }
    if (OnStop_) common::RunGuarded(OnStop_);
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (Pipe_[0] < 0) return;
  // The default actions come back before the pipe closes, so that no later signal writes to a
  // closed descriptor.
  for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
  signalWriteEnd = -1;
  delete Notifier_;
  ::close(Pipe_[0]);
  ::close(Pipe_[1]);
}

}  // namespace platform
