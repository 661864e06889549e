#include "beacon/BeaconWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "common/ErrorReport.h"
#include "common/Windows1252.h"
#include "platform/DrawnIcon.h"

namespace posicast {

using common::RunGuarded;

namespace {

constexpr int kClientWidth = 144;
constexpr int kClientHeight = 37;

// A mast sending waves: small enough to read at 16 x 16.
void PaintIcon(QPainter& p, qreal size) {
  const qreal s = size / 32.0;
  p.setPen(QPen(QColor(20, 60, 140), 2.5 * s, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16 * s, 15 * s), QPointF(10 * s, 30 * s));
  p.drawLine(QPointF(16 * s, 15 * s), QPointF(22 * s, 30 * s));
  p.setPen(QPen(QColor(200, 30, 30), 2.2 * s, Qt::SolidLine, Qt::RoundCap));
  for (const double r : {5.5, 9.0, 12.5}) {
    const QRectF box((16 - r) * s, (14 - r) * s, 2 * r * s, 2 * r * s);
    p.drawArc(box, 35 * 16, 110 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 30, 30));
  p.drawEllipse(QPointF(16 * s, 14 * s), 2.8 * s, 2.8 * s);
}

}  // namespace

QIcon PosicastIcon() {
  return platform::DrawnIcon(PaintIcon);
}

BeaconWindow::BeaconWindow(const std::vector<std::string>& args, const std::string& exeDir,
                           const interfaces::Clock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Parts_(Loop_, clock, *this),
      ConnectionsLabel_(new QLabel("...", this)),
      StatusLabel_(new QLabel("...", this)),
      TrayIcon_(new QSystemTrayIcon(this)) {
  setWindowTitle("Posicast");
  setWindowIcon(PosicastIcon());
  setFixedSize(kClientWidth, kClientHeight);
  // fontconfig stands in a metric twin where the font itself is missing.
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  ConnectionsLabel_->move(5, 5);
  StatusLabel_->move(5, 20);
  for (QLabel* label : {ConnectionsLabel_, StatusLabel_}) {
    label->resize(kClientWidth - 5, 15);
    // The receiver's time field reaches StatusLabel: never markup.
    label->setTextFormat(Qt::PlainText);
  }
  TrayIcon_->setIcon(windowIcon());
  TrayIcon_->setToolTip("Posicast");
  connect(TrayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            RunGuarded([&] { TrayIconActivated(reason); });
          });
  auto* trayMenu = new QMenu(this);
  connect(trayMenu->addAction("Show"), &QAction::triggered, this, [this] { ShowFromTray(); });
  connect(trayMenu->addAction("Quit"), &QAction::triggered, this, [this] { close(); });
  TrayIcon_->setContextMenu(trayMenu);
  RunGuarded([&] { Parts_.Service().Start(args, exeDir); });
}

// While the window is whole: the goodbye takes the tray icon away.
BeaconWindow::~BeaconWindow() {
  Parts_.Stop();
}

bool BeaconWindow::IsShowing() const {
  return isVisible();
}

void BeaconWindow::SetLabels(const std::string& numConnections, const std::string& status) {
  ConnectionsLabel_->setText(QString::fromStdU16String(common::Windows1252ToUtf16(numConnections)));
  StatusLabel_->setText(QString::fromStdU16String(common::Windows1252ToUtf16(status)));
}

void BeaconWindow::AddTrayIcon() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon_->show();
}

void BeaconWindow::RemoveTrayIcon() {
  TrayIcon_->hide();
}

// MainX and MainY are the frame's corner, title bar included, as x() and
// y() read it back at close: a window placed by its client area would walk
// by the frame's size on every start.
void BeaconWindow::MoveTo(int left, int top) {
  if (windowHandle() != nullptr)
    windowHandle()->setFramePosition(QPoint(left, top));
  else
    move(left, top);  // not created yet: Qt places the frame there
}

void BeaconWindow::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  // A StatusNotifierItem tray (KDE, GNOME's AppIndicator) activates with a
  // single Trigger and never reports a double-click.
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) ShowFromTray();
}

void BeaconWindow::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void BeaconWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised into the tray; with no tray it stays an ordinary minimise.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon_->isVisible())
    QTimer::singleShot(0, this, [this] {
      setWindowState(windowState() & ~Qt::WindowMinimized);
      hide();
    });
}

void BeaconWindow::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the beacon still ends.
  RunGuarded([this] { Parts_.Service().StoreWindowPosition(x(), y()); });
  event->accept();
  QCoreApplication::quit();
}

}  // namespace posicast
