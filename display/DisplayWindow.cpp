#include "DisplayWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QString>
#include <QWindow>

#include "ConfigLocation.h"
#include "DrawnIcon.h"
#include "ErrorReport.h"
#include "IniFile.h"
#include "IniWarnings.h"
#include "PosixSystemTime.h"
#include "QtClientConnection.h"
#include "QtTimer.h"
#include "SystemClock.h"
#include "Windows1252.h"

namespace posiview {

using namespace shared;

namespace {

constexpr const char* kIniFileName = "monitor.ini";

constexpr TIniKeyRule PosiviewIniRules[] = {
    {"monitor", "usegps_addr", nullptr, "", ""},
    {"monitor", "usegps_port", nullptr, "", ""},
    {"windows", "PosiviewX", IsWholeNumber, "a whole number", "0"},
    {"windows", "PosiviewY", IsWholeNumber, "a whole number", "0"},
};
constexpr unsigned kWatchDogIntervalMs = 1000;

ISystemTime& PlatformSystemTime() {
  static PosixSystemTime systemTime;
  return systemTime;
}

// The beacon's 8-bit text, degree sign 0xB0 included, is Windows-1252.
void SetCaption(QLabel* label, const std::string& text) {
  const QString caption = QString::fromStdU16String(Windows1252ToUtf16(text));
  if (label->text() == caption) return;
  label->setText(caption);
  // Grows with a long text, never below its designed size.
  label->adjustSize();
}

QFont LargeFont(bool bold) {
  // fontconfig stands in Liberation Mono, of the same metrics, where
  // Courier New is not installed.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(21);
  font.setBold(bold);
  return font;
}

void PaintIcon(QPainter& painter, qreal s) {
  // The globe, with a meridian and the equator.
  painter.setPen(QPen(Qt::darkBlue, s / 16));
  painter.setBrush(QColor(0, 128, 128));
  painter.drawEllipse(QRectF(s * 0.06, s * 0.2, s * 0.74, s * 0.74));
  painter.setPen(QPen(Qt::cyan, s / 20));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(s * 0.28, s * 0.2, s * 0.3, s * 0.74));
  painter.drawLine(QPointF(s * 0.06, s * 0.57), QPointF(s * 0.8, s * 0.57));
  // The position mark, a red pin above the globe.
  painter.setPen(QPen(Qt::black, s / 24));
  painter.setBrush(Qt::red);
  painter.drawEllipse(QRectF(s * 0.56, s * 0.04, s * 0.36, s * 0.36));
  painter.drawLine(QPointF(s * 0.74, s * 0.4), QPointF(s * 0.6, s * 0.62));
}

}  // namespace

QIcon PosiviewIcon() {
  return DrawnIcon(PaintIcon);
}

void TPosiviewLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  RunGuarded([this] {
    if (OnDblClick) OnDblClick();
  });
}

TfmPosiview::TfmPosiview()
    : TfmPosiview(SystemClock(), PlatformSystemTime(), std::make_unique<QtTimer>()) {}

TfmPosiview::TfmPosiview(const IClock& clock, ISystemTime& systemTime,
                         std::unique_ptr<ITimer> watchDog)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      Clock_(clock),
      SystemTime_(systemTime),
      GpsData(std::make_unique<QtClientConnection>()),
      tmWatchDog(std::move(watchDog)),
      Link_(std::make_unique<TClientLink>(*GpsData, Clock_)) {
  setWindowTitle(QStringLiteral("Posiview"));
  setWindowIcon(PosiviewIcon());
  setFixedSize(151, 158);
  move(356, 120);
  QFont windowFont = font();
  windowFont.setPointSize(8);
  setFont(windowFont);

  const QFont large = LargeFont(false);
  const QFont largeBold = LargeFont(true);
  lbPosE = AddLabel({5, 5, 91, 23}, "- --.--", largeBold);
  lbPosN = AddLabel({5, 30, 91, 23}, "- --.--", largeBold);
  lbGpsState = AddLabel({45, 140, 9, 13}, "...", windowFont);
  lbSpeed = AddLabel({63, 60, 13, 23}, "0", largeBold);
  Label2 = AddLabel({3, 60, 52, 23}, "SOG:", large);
  Label3 = AddLabel({3, 98, 52, 23}, "UTC:", large);
  lbUtc = AddLabel({63, 98, 78, 23}, "000000", largeBold);
  lmNumSats = new TLEDMeter(this);
  lmNumSats->setGeometry(4, 120, 143, 16);
  Label5 = AddLabel({5, 140, 28, 13}, "State:", windowFont);
  lbHdopLabel = AddLabel({3, 79, 52, 23}, "HDP:", large);
  lbHdop = AddLabel({63, 79, 13, 23}, "0", largeBold);

  lbPosE->OnDblClick = [this] { Presentation_.FlipFormat(); };
  lbPosN->OnDblClick = [this] { Presentation_.FlipFormat(); };
  lbUtc->OnDblClick = [this] { lbUtcDblClick(); };
  GpsData->OnChangeState = [this](TSocketState oldState, TSocketState newState) {
    // Past name resolution: a host that could not be resolved before is
    // news again when it fails the next time.
    if (newState == TSocketState::wsOpened) ReportSuccess();
    Link_->GpsDataChangeState(oldState, newState);
  };
  GpsData->OnDataAvailable = [this] { Link_->GpsDataDataAvailable(); };
  Link_->OnLine = [this](const std::string& line) { ParseLine(line); };
  Link_->OnStateText = [this](const std::string& text) { SetCaption(lbGpsState, text); };
  tmWatchDog->OnTimer = [this] { Link_->tmWatchDogTimer(); };
  tmWatchDog->Start(kWatchDogIntervalMs);
}

TfmPosiview::~TfmPosiview() {
  tmWatchDog->Stop();
  tmWatchDog->OnTimer = nullptr;
  // The connection goes before the labels it writes to.
  GpsData.reset();
}

TPosiviewLabel* TfmPosiview::AddLabel(const QRect& bounds, const char* caption, const QFont& font) {
  auto* label = new TPosiviewLabel(QString::fromLatin1(caption), this);
  // Beacon text is shown as it came, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->move(bounds.topLeft());
  // An emptied label keeps its area, so a double-click there is still its own.
  label->setMinimumSize(bounds.size());
  label->adjustSize();
  return label;
}

void TfmPosiview::FormShow() {
  {
    const TIniFile ini(ChosenIniFile(kIniFileName));
    if (!ini.ReadError().empty())
      WriteNote(ini.ReadError() + ": the defaults are used and the file is left as it is.");
    for (const std::string& warning : PosiviewIniWarnings(ini)) WriteNote("warning: " + warning);
    Link_->GpsPort = ini.ReadString("monitor", "usegps_port", "2947");
    Link_->GpsAddr = ini.ReadString("monitor", "usegps_addr", "127.0.0.1");
    MoveFrameTo(ini.ReadInteger("windows", "PosiviewX", 0),
                ini.ReadInteger("windows", "PosiviewY", 0));
  }
  // From the event loop, once the window is on screen: an error box for a
  // host that cannot be resolved must not keep the window hidden.
  QMetaObject::invokeMethod(
      this, [this] { RunGuarded([this] { Link_->OpenGps(); }); }, Qt::QueuedConnection);
}

void TfmPosiview::FormClose() {
  TIniFile ini(ChosenIniFile(kIniFileName));
  if (!ini.ReadError().empty()) {
    WriteNote(ini.ReadError() + ": the window position is not stored.");
    return;
  }
  ini.WriteInteger("windows", "PosiviewX", x());
  ini.WriteInteger("windows", "PosiviewY", y());
}

// PosiviewX and PosiviewY are the frame's corner, title bar included, as
// x() and y() read it back at close: a window placed by its client area
// would walk by the frame's size on every start.
void TfmPosiview::MoveFrameTo(int left, int top) {
  if (windowHandle() != nullptr)
    windowHandle()->setFramePosition(QPoint(left, top));
  else
    move(left, top);  // not created yet: Qt places the frame there
}

void TfmPosiview::ParseLine(const std::string& line) {
  Presentation_.ParseLine(line);
  ShowView();
}

void TfmPosiview::ShowView() {
  const TPosiviewView& view = Presentation_.View();
  SetCaption(lbUtc, view.Utc);
  SetCaption(lbPosE, view.PosE);
  SetCaption(lbPosN, view.PosN);
  SetCaption(lbSpeed, view.Speed);
  SetCaption(lbHdop, view.Hdop);
  lmNumSats->SetPosition(view.NumSats);
}

void TfmPosiview::lbUtcDblClick() {
  // Without the right to set the clock nothing happens, silently.
  SetClockFromUtcText(lbUtc->text().toLatin1().toStdString(), SystemTime_);
}

void TfmPosiview::setVisible(bool visible) {
  // FormShow runs before the window is made, so that its position is the
  // frame's from the start.
  if (visible && !Shown_) {
    Shown_ = true;
    RunGuarded([this] { FormShow(); });
  }
  QWidget::setVisible(visible);
}

void TfmPosiview::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the program still ends.
  RunGuarded([this] { FormClose(); });
  event->accept();
}

void TfmPosiview::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  Presentation_.FlipFormat();
}

std::vector<std::string> PosiviewIniWarnings(const TIniFile& ini) {
  return IniWarnings(ini, PosiviewIniRules);
}

}  // namespace posiview
