// Posiview's one window: position, speed, HDOP, UTC time, the satellite
// bar and the connection state of one beacon.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientLink.h"
#include "Clock.h"
#include "ClockSetting.h"
#include "IniFile.h"
#include "LEDMeter.h"
#include "PosiviewPresentation.h"
#include "Timer.h"

namespace shared {
class QtClientConnection;
}

namespace posiview {

// A label that can take a double-click handler. Without one it still
// takes the double-click, which is then no double-click on the window.
class TPosiviewLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnDblClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TfmPosiview final : public QWidget {
 public:
  // The system clock and timer.
  TfmPosiview();
  // Time, the clock setter and the watchdog's timer injected.
  TfmPosiview(const shared::IClock& clock, shared::ISystemTime& systemTime,
              std::unique_ptr<shared::ITimer> watchDog);
  ~TfmPosiview() override;

  TfmPosiview(const TfmPosiview&) = delete;
  TfmPosiview& operator=(const TfmPosiview&) = delete;

  // The connection's handlers (OpenGps, tmWatchDogTimer, GpsDataChangeState,
  // GpsDataDataAvailable) are the link's; a double-click on a coordinate
  // or the free window area flips the presentation's format.
  // The first show runs FormShow.
  void setVisible(bool visible) override;
  void ParseLine(const std::string& line);
  void FormShow();
  void lbUtcDblClick();
  // Throws when the position cannot be stored.
  void FormClose();

  TClientLink& Link() { return *Link_; }
  TPosiviewPresentation& Presentation() { return Presentation_; }
  shared::ITimer& WatchDog() { return *tmWatchDog; }

  TPosiviewLabel* lbPosE;
  TPosiviewLabel* lbPosN;
  TPosiviewLabel* lbGpsState;
  TPosiviewLabel* lbSpeed;
  TPosiviewLabel* Label2;
  TPosiviewLabel* Label3;
  TPosiviewLabel* lbUtc;
  TLEDMeter* lmNumSats;
  TPosiviewLabel* Label5;
  TPosiviewLabel* lbHdopLabel;
  TPosiviewLabel* lbHdop;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // bounds: where the label sits and the least room it takes.
  TPosiviewLabel* AddLabel(const QRect& bounds, const char* caption, const QFont& font);
  void ShowView();
  void MoveFrameTo(int left, int top);

  const shared::IClock& Clock_;
  shared::ISystemTime& SystemTime_;
  std::unique_ptr<shared::QtClientConnection> GpsData;
  std::unique_ptr<shared::ITimer> tmWatchDog;
  std::unique_ptr<TClientLink> Link_;
  TPosiviewPresentation Presentation_;
  bool Shown_ = false;
};

// What "monitor.ini" says that the display cannot take (IniWarnings.h).
std::vector<std::string> PosiviewIniWarnings(const shared::TIniFile& ini);

// The window and tray icon picture: a globe under a position mark.
QIcon PosiviewIcon();

}  // namespace posiview
