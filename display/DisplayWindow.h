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

#include "common/IniFile.h"
#include "display/ClientLink.h"
#include "display/ClockSetting.h"
#include "display/LEDMeter.h"
#include "display/PosiviewPresentation.h"
#include "interfaces/Clock.h"
#include "interfaces/Timer.h"

namespace platform {
class QtClientConnection;
}

namespace posiview {

// A label that can take a double-click handler. Without one it still
// takes the double-click, which is then no double-click on the window.
class PosiviewLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class DisplayWindow final : public QWidget {
 public:
  // The system clock and timer; iniPath: the settings ("monitor.ini" in
  // the working directory unless the command line chose another).
  explicit DisplayWindow(std::string iniPath = "monitor.ini");
  // Time, the clock setter and the watchdog's timer injected.
  DisplayWindow(const interfaces::Clock& clock, interfaces::SystemTime& systemTime,
                std::unique_ptr<interfaces::Timer> watchDog, std::string iniPath = "monitor.ini");
  ~DisplayWindow() override;

  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  // The connection's handlers (Connect, CheckConnection, ConnectionStateChanged,
  // ReadAvailable) are the link's; a double-click on a coordinate
  // or the free window area flips the presentation's format.
  // The first show runs ReadSettingsAndConnect.
  void setVisible(bool visible) override;
  void ParseLine(const std::string& line);
  void ReadSettingsAndConnect();
  void SetClockFromUtc();
  // Throws when the position cannot be stored.
  void StoreWindowPosition();

  ClientLink& Link() { return *Link_; }
  PosiviewPresentation& Presentation() { return Presentation_; }
  interfaces::Timer& WatchDog() { return *WatchDogTimer_; }
  // The labels and the meter are children named "east", "north", "speed",
  // "hdop", "utc", "satellites", "state" and, for the captions,
  // "speedCaption", "hdopCaption", "utcCaption", "stateCaption".

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Esc and Ctrl+Q close the window as its close button does; F flips the
  // coordinate format.
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  const std::string IniPath_;
  // bounds: where the label sits and the least room it takes.
  PosiviewLabel* AddLabel(const char* name, const QRect& bounds, const char* caption,
                          const QFont& font);
  void ShowView();
  void MoveFrameTo(int left, int top);

  const interfaces::Clock& Clock_;
  interfaces::SystemTime& SystemTime_;
  std::unique_ptr<platform::QtClientConnection> Connection_;
  std::unique_ptr<interfaces::Timer> WatchDogTimer_;
  std::unique_ptr<ClientLink> Link_;
  PosiviewPresentation Presentation_;
  bool Shown_ = false;
  // The peer greeted as gpsd does: it will stay silent, and "timeout"
  // alone would not say why.
  bool PeerIsGpsd_ = false;
  bool GpsdNoted_ = false;

  PosiviewLabel* East_ = nullptr;
  PosiviewLabel* North_ = nullptr;
  PosiviewLabel* State_ = nullptr;
  PosiviewLabel* Speed_ = nullptr;
  PosiviewLabel* SpeedCaption_ = nullptr;
  PosiviewLabel* UtcCaption_ = nullptr;
  PosiviewLabel* Utc_ = nullptr;
  LEDMeter* Satellites_ = nullptr;
  PosiviewLabel* StateCaption_ = nullptr;
  PosiviewLabel* HdopCaption_ = nullptr;
  PosiviewLabel* Hdop_ = nullptr;
};

// What "monitor.ini" says that the display cannot take (IniWarnings.h).
std::vector<std::string> PosiviewIniWarnings(const common::IniFile& ini);

// The window and tray icon picture: a globe under a position mark.
QIcon PosiviewIcon();

}  // namespace posiview
