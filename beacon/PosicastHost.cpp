/*
 * Runs the core without a window. A stop signal travels from the handler through a pipe to a
 * socket notifier, which calls Shutdown on the event loop; that says goodbye, frees the core and
 * ends the loop. RunHeadlessPosicast puts the application object, the host and the loop together.
 */
#include "PosicastHost.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "ErrorReport.h"

namespace {

// A signal handler gets no context pointer, hence a global. It holds one descriptor, so a second
// TStopSignals would take the signals over from the first.
int signalWriteEnd = -1;

void OnStopSignal(int) {
  const char byte = 1;
  // write may be called from a signal handler. Its result is dropped: if the pipe is full, the
  // bytes in it already wake the loop.
  [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &byte, 1);
}

}  // namespace

bool HeadlessWanted(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--headless") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

TPosicastComponents::TPosicastComponents(const IClock& clock)
    : GpsDataIn(std::make_unique<TQtSerialDevice>(), std::make_unique<TQtTimer>(), clock) {
  // Starting values: ReadIni sets the port and baud rate again, and the name if one is configured.
  GpsDataIn.SetPort(pnCustom);
  GpsDataIn.SetPortName("\\\\.\\COM1");
  GpsDataIn.SetBaudRate(TBaudRate::br4800);
  GpsDataIn.SetPollingDelay(100);
}

TStopSignals::TStopSignals(std::function<void()> onStop) : OnStop_(std::move(onStop)) {
  // Without a pipe no handler is installed, and the signals keep the action they had.
  if (::pipe2(Pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = Pipe_[1];
  Notifier_ = new QSocketNotifier(Pipe_[0], QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] {
    char drained[16];
    // The pipe does not block, so the loop ends once it is empty; signals that piled up give a
    // single call of OnStop_.
    while (::read(Pipe_[0], drained, sizeof drained) > 0) {
    }
    if (OnStop_) RunGuarded(OnStop_);
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

TStopSignals::~TStopSignals() {
  if (Pipe_[0] < 0) return;
  // The signals are reset before the pipe is closed, so a late one cannot write to a closed
  // descriptor.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  signalWriteEnd = -1;
  delete Notifier_;
  ::close(Pipe_[0]);
  ::close(Pipe_[1]);
}

THeadlessPosicast::THeadlessPosicast(const std::vector<std::string>& args,
                                     const std::string& exeDir, const IClock& clock)
    : Parts_(clock), StopSignals_([this] { Shutdown(); }) {
  Core_ = std::make_unique<TPosicastCore>(Parts_.GpsDataIn, Parts_.GpsDataOut, Parts_.tmBeaconTimer,
                                          clock, View_);
  RunGuarded([&] { Core_->FormCreate(args, exeDir); });
}

THeadlessPosicast::~THeadlessPosicast() {
  if (Core_) {
    RunGuarded([this] { Core_->FormDestroy(); });
    Core_.reset();
  }
}

// Closing the window does the same: goodbye first, then every connection
// is closed abortively.
void THeadlessPosicast::Shutdown() {
  if (Core_) {
    RunGuarded([this] { Core_->FormDestroy(); });
    Core_.reset();
  }
  QCoreApplication::exit(0);
}

int RunHeadlessPosicast(int argc, char** argv, const std::vector<std::string>& args) {
  QCoreApplication app(argc, argv);
  // Prefixes every error on standard error.
  QCoreApplication::setApplicationName("Posicast");
  int code = 0;
  {
    THeadlessPosicast beacon(args, QCoreApplication::applicationDirPath().toStdString());
    code = QCoreApplication::exec();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
