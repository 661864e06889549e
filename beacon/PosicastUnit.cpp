/*
 * Provides the window host, a small tool window with two labels and a tray icon, and beside it the
 * windowless host with its stop signals. TfmPosicast is itself the view of the core it owns: the
 * core calls back to set labels, move the window and show or remove the tray icon. Closing the
 * window stores its position and quits the loop; the goodbye to clients follows in the destructor.
 */
#include "PosicastUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "ErrorReport.h"
#include "IniFile.h"

namespace {

constexpr int kClientWidth = 144;
constexpr int kClientHeight = 37;

// A mast sending waves: small enough to read at 16 x 16.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates are laid out on a 32 by 32 grid and scaled: at size 16, s is 0.5 and the top of
  // the mast, (16, 15), lands on (8, 7.5).
  const double s = size / 32.0;
  p.setPen(QPen(QColor(20, 60, 140), 2.5 * s, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16 * s, 15 * s), QPointF(10 * s, 30 * s));
  p.drawLine(QPointF(16 * s, 15 * s), QPointF(22 * s, 30 * s));
  p.setPen(QPen(QColor(200, 30, 30), 2.2 * s, Qt::SolidLine, Qt::RoundCap));
  for (const double r : {5.5, 9.0, 12.5}) {
    const QRectF box((16 - r) * s, (14 - r) * s, 2 * r * s, 2 * r * s);
    // Qt counts arc angles in sixteenths of a degree: the arc starts at 35 degrees and spans 110,
    // ending at 145, so it is centred on straight up.
    p.drawArc(box, 35 * 16, 110 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 30, 30));
  p.drawEllipse(QPointF(16 * s, 14 * s), 2.8 * s, 2.8 * s);
  return pixmap;
}

// Holds the write end for the handler, and is -1 while no TStopSignals is active.
int signalWriteEnd = -1;

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalWriteEnd, &byte, 1);
}

}  // namespace

QIcon PosicastIcon() {
  QIcon icon;
  // Each size is drawn on its own, so the small icon is not a shrunken copy.
  icon.addPixmap(DrawIcon(32));
  icon.addPixmap(DrawIcon(16));
  return icon;
}

bool HeadlessWanted(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--headless") return true;
  // An empty value counts as no display, so DISPLAY="" with WAYLAND_DISPLAY unset gives true.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

TPosicastComponents::TPosicastComponents(const IClock& clock)
    : GpsDataIn(std::make_unique<TQtSerialDevice>(), std::make_unique<TQtTimer>(), clock) {
  GpsDataIn.SetPort(pnCustom);
  GpsDataIn.SetPortName("\\\\.\\COM1");
  GpsDataIn.SetBaudRate(TBaudRate::br4800);
  GpsDataIn.SetPollingDelay(100);
}

TfmPosicast::TfmPosicast(const std::vector<std::string>& args, const std::string& exeDir,
                         const IClock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Parts_(clock),
      lbNumConnections_(new QLabel("...", this)),
      lbStatus_(new QLabel("...", this)),
      TrayIcon_(new QSystemTrayIcon(this)) {
  setWindowTitle("Posicast");
  setWindowIcon(PosicastIcon());
  setFixedSize(kClientWidth, kClientHeight);
  // fontconfig stands in a metric twin where the font itself is missing.
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  lbNumConnections_->move(5, 5);
  lbStatus_->move(5, 20);
  // 144 - 5 gives a width of 139, which from x = 5 reaches the right edge.
  for (QLabel* label : {lbNumConnections_, lbStatus_}) label->resize(kClientWidth - 5, 15);
  TrayIcon_->setIcon(windowIcon());
  TrayIcon_->setToolTip("Posicast");
  connect(TrayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Guarded because an exception must not pass through Qt's event handling.
            RunGuarded([&] { TaskbarEvent(reason); });
          });
  // The core gets references to Parts_ and to this window, so the labels and the tray icon have to
  // exist by now: FormCreate calls AddTrayIcon and MoveTo while this constructor is still running.
  Core_ = std::make_unique<TPosicastCore>(Parts_.GpsDataIn, Parts_.GpsDataOut, Parts_.tmBeaconTimer,
                                          clock, *this);
  RunGuarded([&] { Core_->FormCreate(args, exeDir); });
}

TfmPosicast::~TfmPosicast() {
  // FormDestroy calls back into RemoveTrayIcon, so it runs here, while the window's members are
  // still alive.
  RunGuarded([this] { Core_->FormDestroy(); });
  Core_.reset();
}

bool TfmPosicast::IsShowing() const {
  // False while the window is hidden in the tray, which lets SendData skip the labels.
  return isVisible();
}

void TfmPosicast::SetLabels(const std::string& numConnections, const std::string& status) {
  lbNumConnections_->setText(QString::fromLatin1(numConnections.c_str()));
  lbStatus_->setText(QString::fromLatin1(status.c_str()));
}

void TfmPosicast::AddTrayIcon() {
  // With no tray the icon stays hidden, and changeEvent relies on that to leave the window
  // reachable.
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon_->show();
}

void TfmPosicast::RemoveTrayIcon() {
  TrayIcon_->hide();
}

void TfmPosicast::MoveTo(int left, int top) {
  move(left, top);
}

void TfmPosicast::TaskbarEvent(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick) return;
  showNormal();
  raise();
  activateWindow();
}

void TfmPosicast::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised into the tray; with no tray it stays an ordinary minimise.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon_->isVisible())
    QTimer::singleShot(0, this, [this] {
      // Put off until the state change has been handled. The minimised flag is cleared before
      // hiding, so that the window does not come back minimised. With this as context, the call is
      // dropped if the window is destroyed first.
      setWindowState(windowState() & ~Qt::WindowMinimized);
      hide();
    });
}

void TfmPosicast::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the beacon still ends.
  RunGuarded([this] { Core_->FormClose(x(), y()); });
  event->accept();
  // Needed explicitly: by default Qt does not count a Qt::Tool window when it quits on the last
  // window closed.
  QCoreApplication::quit();
}

TStopSignals::TStopSignals(std::function<void()> onStop) : OnStop_(std::move(onStop)) {
  if (::pipe2(Pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = Pipe_[1];
  Notifier_ = new QSocketNotifier(Pipe_[0], QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, [this] {
    char drained[16];
    // Empties the non-blocking pipe first; otherwise the notifier would fire again for the same
    // signal.
    while (::read(Pipe_[0], drained, sizeof drained) > 0) {
    }
    if (OnStop_) RunGuarded(OnStop_);
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed last, when the write end and the notifier are ready to take a signal.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

TStopSignals::~TStopSignals() {
  if (Pipe_[0] < 0) return;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  signalWriteEnd = -1;
  // The notifier watches the read end, so it goes before that descriptor is closed.
  delete Notifier_;
  ::close(Pipe_[0]);
  ::close(Pipe_[1]);
}

THeadlessPosicast::THeadlessPosicast(const std::vector<std::string>& args,
                                     const std::string& exeDir, const IClock& clock)
    : Parts_(clock), StopSignals_([this] { Shutdown(); }) {
  // A stop signal reaches Shutdown only through the event loop, so it cannot interrupt this
  // construction.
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
  // On a second stop signal the core is already gone, and only the exit call is repeated.
  if (Core_) {
    RunGuarded([this] { Core_->FormDestroy(); });
    Core_.reset();
  }
  QCoreApplication::exit(0);
}
