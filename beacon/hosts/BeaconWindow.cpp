#include "beacon/hosts/BeaconWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <initializer_list>

#include "common/ErrorReport.h"
#include "common/Windows1252.h"
#include "platform/DesktopIntegration.h"
#include "platform/DrawnIcon.h"
#include "platform/TextMetrics.h"

namespace posicast {

using common::RunGuarded;

namespace {

int LabelHeight(const QFont& font) {
  return std::max(15, QFontMetrics(font).height());
}

// The designed client area, widened where the font needs it for the
// widest texts the labels hold.
constexpr int kClientWidth = 144;
constexpr int kClientHeight = 37;
const std::initializer_list<const char*> kWidestTexts = {
    "10 active connection(s)", "99 visible Sats (235959)", "no GPS attached", "simulation mode"};

QSize ClientSize(const QFont& font) {
  const int widest = platform::WidestText(font, kWidestTexts);
  return {std::max(kClientWidth, 5 + widest + 5),
          std::max(kClientHeight, 20 + LabelHeight(font) + 2)};
}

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

BeaconWindow::BeaconWindow(const std::vector<std::string>& args,
                           const common::ProgramLocations& locations,
                           const interfaces::Clock& clock)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      Parts_(Loop_, clock, *this),
      ConnectionsLabel_(new QLabel("...", this)),
      StatusLabel_(new QLabel("...", this)),
      TrayIcon_(new QSystemTrayIcon(this)) {
  setWindowTitle("Posicast");
  setWindowIcon(PosicastIcon());
  // fontconfig stands in a metric twin where the font itself is missing.
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  const QSize client = ClientSize(font);
  setFixedSize(client);
  ConnectionsLabel_->move(5, 5);
  StatusLabel_->move(5, 20);
  for (QLabel* label : {ConnectionsLabel_, StatusLabel_}) {
    label->resize(client.width() - 5, LabelHeight(font));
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
  ShowHideAction_ = trayMenu->addAction("Hide");
  connect(ShowHideAction_, &QAction::triggered, this, [this] {
    if (isVisible())
      HideIntoTray();
    else
      ShowFromTray();
  });
  connect(trayMenu->addAction("Quit"), &QAction::triggered, this, [this] { close(); });
  // The entry says what it will do when the menu opens.
  connect(trayMenu, &QMenu::aboutToShow, this,
          [this] { ShowHideAction_->setText(isVisible() ? "Hide" : "Show"); });
  TrayIcon_->setContextMenu(trayMenu);
  TrayWatch_ = new platform::TrayWatch([this] { return TrayShown(); },
                                       [this] { TrayMayHaveChanged(); }, this);
  RunGuarded([&] { Parts_.Start(args, locations); });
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

// On X11 asked for whether or not a notification area is there now: Qt
// puts the icon in one that comes later.
void BeaconWindow::AddTrayIcon() {
  TrayWanted_ = true;
  TrayWasAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
  // Elsewhere Qt's X11 tray code would only complain: the icon is offered
  // when a tray is there.
  if (TrayWasAvailable_ || QGuiApplication::platformName() == QStringLiteral("xcb"))
    TrayIcon_->show();
  TrayMayHaveChanged();
}

void BeaconWindow::RemoveTrayIcon() {
  TrayWanted_ = false;
  TrayIcon_->hide();
}

bool BeaconWindow::TrayShown() const {
  return TrayWanted_ && TrayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void BeaconWindow::TrayMayHaveChanged() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  // Offered again to a tray that has just come where Qt does not follow
  // trays itself (a D-Bus one is only registered when it is shown).
  if (TrayWanted_ && available && !TrayWasAvailable_ && !TrayWatch_->QtFollowsTheTray()) {
    TrayIcon_->hide();
    TrayIcon_->show();
  }
  TrayWasAvailable_ = available;
  if (isVisible()) platform::SetSkipTaskbar(*this, TrayShown());
  // A tray gone while the window was in it: the window comes back, or the
  // beacon could not be reached any more.
  if (!TrayShown() && HiddenInTray_) ShowFromTray();
  TrayWatch_->Recheck();
}

// MainX and MainY are the frame's corner, title bar included, as x() and
// y() read it back at close, in the screen's pixels: a window placed by
// its client area would walk by the frame's size on every start. A corner
// off every screen (a monitor gone) is brought onto the nearest.
void BeaconWindow::MoveTo(int left, int top) {
  platform::NoteWhatTheCompositorRefuses(true);
  if (!platform::WindowPositionKnown()) return;
  const std::vector<platform::ScreenArea> screens = platform::CurrentScreens();
  const QPoint corner = platform::OnNearestScreen(
      platform::FromScreenPixels(QPoint(left, top), screens), size(), screens);
  if (windowHandle() != nullptr)
    windowHandle()->setFramePosition(corner);
  else
    move(corner);  // not created yet: Qt places the frame there
}

void BeaconWindow::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  // A StatusNotifierItem tray (KDE, GNOME's AppIndicator) activates with a
  // single Trigger and never reports a double-click.
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) ShowFromTray();
}

void BeaconWindow::ShowFromTray() {
  HiddenInTray_ = false;
  showNormal();
  raise();
  activateWindow();
}

void BeaconWindow::HideIntoTray() {
  // With no tray a hidden window could not be brought back: minimised.
  if (!TrayShown()) {
    showMinimized();
    return;
  }
  HiddenInTray_ = true;
  hide();
}

void BeaconWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Out of the taskbar only while the tray icon stands in for it.
  platform::SetSkipTaskbar(*this, TrayShown());
}

void BeaconWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised into the tray; with no tray it stays an ordinary minimise.
  // Withdrawn as it is, minimised, so that no un-minimise maps it again
  // for a moment first.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayShown())
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) HideIntoTray();
    });
}

void BeaconWindow::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the beacon still ends.
  // Where the platform cannot tell it, the stored one stays.
  if (platform::WindowPositionKnown())
    RunGuarded([this] {
      const QPoint corner = platform::ToScreenPixels(pos(), platform::CurrentScreens());
      Parts_.Service().StoreWindowPosition(corner.x(), corner.y());
    });
  event->accept();
  QCoreApplication::quit();
}

}  // namespace posicast
