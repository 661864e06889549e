#include "BeaconWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QTimer>

#include "DrawnIcon.h"
#include "ErrorReport.h"

namespace posicast {

using shared::RunGuarded;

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
  return shared::DrawnIcon(PaintIcon);
}

TfmPosicast::TfmPosicast(const std::vector<std::string>& args, const std::string& exeDir,
                         const shared::IClock& clock)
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
  for (QLabel* label : {lbNumConnections_, lbStatus_}) label->resize(kClientWidth - 5, 15);
  TrayIcon_->setIcon(windowIcon());
  TrayIcon_->setToolTip("Posicast");
  connect(TrayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            RunGuarded([&] { TaskbarEvent(reason); });
          });
  Service_ = std::make_unique<BeaconService>(Parts_.GpsDataIn, Parts_.GpsDataOut,
                                             Parts_.tmBeaconTimer, clock, *this);
  RunGuarded([&] { Service_->FormCreate(args, exeDir); });
}

TfmPosicast::~TfmPosicast() {
  RunGuarded([this] { Service_->FormDestroy(); });
  Service_.reset();
}

bool TfmPosicast::IsShowing() const {
  return isVisible();
}

void TfmPosicast::SetLabels(const std::string& numConnections, const std::string& status) {
  lbNumConnections_->setText(QString::fromLatin1(numConnections.c_str()));
  lbStatus_->setText(QString::fromLatin1(status.c_str()));
}

void TfmPosicast::AddTrayIcon() {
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
      setWindowState(windowState() & ~Qt::WindowMinimized);
      hide();
    });
}

void TfmPosicast::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the beacon still ends.
  RunGuarded([this] { Service_->FormClose(x(), y()); });
  event->accept();
  QCoreApplication::quit();
}

}  // namespace posicast
