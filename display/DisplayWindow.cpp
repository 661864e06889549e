#include "display/DisplayWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QString>
#include <QWindow>

#include <algorithm>
#include <initializer_list>

#include "common/ConfigLocation.h"
#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "common/IniWarnings.h"
#include "common/SystemClock.h"
#include "common/Windows1252.h"
#include "platform/DesktopIntegration.h"
#include "platform/DrawnIcon.h"
#include "platform/PosixSystemTime.h"
#include "platform/QtClientConnection.h"
#include "platform/QtTimer.h"
#include "platform/TextMetrics.h"

namespace posiview {

using namespace interfaces;
using namespace common;
using namespace platform;

namespace {

constexpr IniKeyRule kPosiviewIniRules[] = {
    {"monitor", "usegps_addr", nullptr, "", ""},
    {"monitor", "usegps_port", nullptr, "", ""},
    {"windows", "PosiviewX", IsWholeNumber, "a whole number", "0"},
    {"windows", "PosiviewY", IsWholeNumber, "a whole number", "0"},
};
constexpr unsigned kWatchDogIntervalMs = 1000;

SystemTime& PlatformSystemTime() {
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

// The widest texts the labels hold: a longitude of three digits in either
// format and the words that stand in for a coordinate.
const std::initializer_list<const char*> kWidestCoordinates = {"E 179.99999\xB0",
                                                               "E 179\xB0"
                                                               "59'59\"",
                                                               "Timeout", "No data"};
const std::initializer_list<const char*> kValueCaptions = {"SOG:", "HDP:", "UTC:"};
const std::initializer_list<const char*> kStateTexts = {
    "port opened", "trying connection", "connected", "connection closed", "timeout", "gpsd port"};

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

void PosiviewLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  RunGuarded([this] {
    if (OnDoubleClick) OnDoubleClick();
  });
}

DisplayWindow::DisplayWindow(std::string iniPath)
    : DisplayWindow(SystemClock(), PlatformSystemTime(), std::make_unique<QtTimer>(),
                    std::move(iniPath)) {}

DisplayWindow::DisplayWindow(const Clock& clock, SystemTime& systemTime,
                             std::unique_ptr<Timer> watchDog, std::string iniPath)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      IniPath_(std::move(iniPath)),
      Clock_(clock),
      SystemTime_(systemTime),
      Connection_(std::make_unique<QtClientConnection>()),
      WatchDogTimer_(std::move(watchDog)),
      Link_(std::make_unique<ClientLink>(*Connection_, Clock_)) {
  setWindowTitle(QStringLiteral("Posiview"));
  setWindowIcon(PosiviewIcon());
  QFont windowFont = font();
  windowFont.setPointSize(8);
  setFont(windowFont);

  // The designed places, widened where the fonts need it: the widest
  // coordinate of either format, the captions at 120 or 144 dpi.
  const QFont large = LargeFont(false);
  const QFont largeBold = LargeFont(true);
  const int coordinateWidth = WidestText(largeBold, kWidestCoordinates);
  const int valueLeft = std::max(63, 3 + WidestText(large, kValueCaptions) + 6);
  const int stateLeft = std::max(45, 5 + WidestText(windowFont, {"State:"}) + 4);
  const int smallHeight = std::max(13, QFontMetrics(windowFont).height());
  const int width =
      std::max({151, 5 + coordinateWidth + 5, valueLeft + WidestText(largeBold, {"000000"}) + 5,
                stateLeft + WidestText(windowFont, kStateTexts) + 5});
  const int height = std::max(158, 140 + smallHeight + 5);
  setFixedSize(width, height);

  East_ = AddLabel("east", {5, 5, coordinateWidth, 23}, "- --.--", largeBold);
  North_ = AddLabel("north", {5, 30, coordinateWidth, 23}, "- --.--", largeBold);
  State_ = AddLabel("state", {stateLeft, 140, 9, smallHeight}, "...", windowFont);
  Speed_ = AddLabel("speed", {valueLeft, 60, 13, 23}, "0", largeBold);
  SpeedCaption_ = AddLabel("speedCaption", {3, 60, valueLeft - 11, 23}, "SOG:", large);
  UtcCaption_ = AddLabel("utcCaption", {3, 98, valueLeft - 11, 23}, "UTC:", large);
  Utc_ = AddLabel("utc", {valueLeft, 98, 78, 23}, "000000", largeBold);
  Satellites_ = new LEDMeter(this);
  Satellites_->setObjectName(QStringLiteral("satellites"));
  Satellites_->setGeometry(4, 120, width - 8, 16);
  StateCaption_ =
      AddLabel("stateCaption", {5, 140, stateLeft - 17, smallHeight}, "State:", windowFont);
  HdopCaption_ = AddLabel("hdopCaption", {3, 79, valueLeft - 11, 23}, "HDP:", large);
  Hdop_ = AddLabel("hdop", {valueLeft, 79, 13, 23}, "0", largeBold);
  move(356, 120);

  East_->OnDoubleClick = [this] { Presentation_.FlipFormat(); };
  North_->OnDoubleClick = [this] { Presentation_.FlipFormat(); };
  Utc_->OnDoubleClick = [this] { SetClockFromUtc(); };
  Connection_->OnChangeState = [this](SocketState oldState, SocketState newState) {
    // Past name resolution: a host that could not be resolved before is
    // news again when it fails the next time. Not on Opened, which every
    // attempt passes before its lookup: each failing attempt would be news.
    if (newState == SocketState::Connecting) ReportSuccess();
    Link_->ConnectionStateChanged(oldState, newState);
  };
  Connection_->OnDataAvailable = [this] { Link_->ReadAvailable(); };
  Link_->OnLine = [this](const std::string& line) { ParseLine(line); };
  Link_->OnStateText = [this](const std::string& text) {
    if (text == "connected") PeerIsGpsd_ = false;
    SetCaption(State_, PeerIsGpsd_ && text == "timeout" ? std::string("gpsd port") : text);
  };
  WatchDogTimer_->OnTimer = [this] { Link_->CheckConnection(); };
  WatchDogTimer_->Start(kWatchDogIntervalMs);
}

DisplayWindow::~DisplayWindow() {
  WatchDogTimer_->Stop();
  WatchDogTimer_->OnTimer = nullptr;
  // The connection goes before the labels it writes to.
  Connection_.reset();
}

PosiviewLabel* DisplayWindow::AddLabel(const char* name, const QRect& bounds, const char* caption,
                                       const QFont& font) {
  auto* label = new PosiviewLabel(QString::fromLatin1(caption), this);
  label->setObjectName(QString::fromLatin1(name));
  // Beacon text is shown as it came, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->move(bounds.topLeft());
  // An emptied label keeps its area, so a double-click there is still its own.
  label->setMinimumSize(bounds.size());
  label->adjustSize();
  return label;
}

void DisplayWindow::ReadSettingsAndConnect() {
  {
    const IniFile ini(IniPath_);
    if (!ini.ReadError().empty())
      WriteNote(ini.ReadError() + ": the defaults are used and the file is left as it is.");
    for (const std::string& warning : PosiviewIniWarnings(ini)) WriteNote("warning: " + warning);
    Link_->Port = ini.ReadString("monitor", "usegps_port", "2947");
    Link_->Address = ini.ReadString("monitor", "usegps_addr", "127.0.0.1");
    NoteWhatTheCompositorRefuses(true);
    // No value read from a line holds a line end: this default tells a
    // position never stored. Then the window stays where it was designed,
    // beside Posicast's first place in the corner, instead of on top of it.
    const bool stored = ini.ReadString("windows", "PosiviewX", "\n") != "\n" ||
                        ini.ReadString("windows", "PosiviewY", "\n") != "\n";
    if (WindowPositionKnown() && stored)
      MoveFrameTo(ini.ReadInteger("windows", "PosiviewX", 0),
                  ini.ReadInteger("windows", "PosiviewY", 0));
  }
  // From the event loop, once the window is on screen: an error box for a
  // host that cannot be resolved must not keep the window hidden.
  QMetaObject::invokeMethod(
      this, [this] { RunGuarded([this] { Link_->Connect(); }); }, Qt::QueuedConnection);
}

void DisplayWindow::StoreWindowPosition() {
  // What Wayland reports is no position: the stored one stays (the note
  // at start said so).
  if (!WindowPositionKnown()) return;
  IniFile ini(IniPath_);
  if (!ini.ReadError().empty()) {
    WriteNote(ini.ReadError() + ": the window position is not stored.");
    return;
  }
  const QPoint stored = ToScreenPixels(pos(), CurrentScreens());
  ini.WriteInteger("windows", "PosiviewX", stored.x());
  ini.WriteInteger("windows", "PosiviewY", stored.y());
}

// PosiviewX and PosiviewY are the frame's corner, title bar included, as
// x() and y() read it back at close, in the screen's pixels: a window
// placed by its client area would walk by the frame's size on every start.
// A corner off every screen (a monitor gone) is brought onto the nearest.
void DisplayWindow::MoveFrameTo(int left, int top) {
  const std::vector<ScreenArea> screens = CurrentScreens();
  const QPoint corner =
      OnNearestScreen(FromScreenPixels(QPoint(left, top), screens), size(), screens);
  if (windowHandle() != nullptr)
    windowHandle()->setFramePosition(corner);
  else
    move(corner);  // not created yet: Qt places the frame there
}

void DisplayWindow::ParseLine(const std::string& line) {
  // gpsd, or a beacon's jsonport, greets with its VERSION object and then
  // waits for a command that Posiview never sends.
  if (line.starts_with(R"({"class":"VERSION")")) {
    PeerIsGpsd_ = true;
    if (!GpsdNoted_)
      WriteNote(Link_->Address + ":" + Link_->Port +
                " speaks gpsd's JSON (gpsd, or a beacon's jsonport); Posiview reads a beacon's "
                "main port: set usegps_port in " +
                IniPath_ +
                " to the beacon's ipport (2947 "
                "unless changed)");
    GpsdNoted_ = true;
  }
  Presentation_.ParseLine(line);
  ShowView();
}

void DisplayWindow::ShowView() {
  const PosiviewView& view = Presentation_.View();
  SetCaption(Utc_, view.Utc);
  SetCaption(East_, view.PosE);
  SetCaption(North_, view.PosN);
  SetCaption(Speed_, view.Speed);
  SetCaption(Hdop_, view.Hdop);
  Satellites_->SetPosition(view.NumSats);
}

void DisplayWindow::SetClockFromUtc() {
  // Without the right to set the clock nothing happens, silently.
  SetClockFromUtcText(Utc_->text().toLatin1().toStdString(), SystemTime_);
}

void DisplayWindow::setVisible(bool visible) {
  // ReadSettingsAndConnect runs before the window is made, so that its position is the
  // frame's from the start.
  if (visible && !Shown_) {
    Shown_ = true;
    RunGuarded([this] { ReadSettingsAndConnect(); });
  }
  QWidget::setVisible(visible);
}

void DisplayWindow::closeEvent(QCloseEvent* event) {
  // A position that cannot be stored is reported; the program still ends.
  RunGuarded([this] { StoreWindowPosition(); });
  event->accept();
}

void DisplayWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape ||
      (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier)) {
    close();
  } else if (event->key() == Qt::Key_F && event->modifiers() == Qt::NoModifier) {
    Presentation_.FlipFormat();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void DisplayWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  Presentation_.FlipFormat();
}

std::vector<std::string> PosiviewIniWarnings(const IniFile& ini) {
  return IniWarnings(ini, kPosiviewIniRules);
}

}  // namespace posiview
