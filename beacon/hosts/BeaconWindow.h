// The beacon's window BeaconWindow: the beacon's components on Qt's event
// loop (BeaconComponents.h), shown in a small window with a tray icon.
#pragma once

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <string>
#include <vector>

#include "beacon/hosts/BeaconComponents.h"
#include "beacon/mainport/BeaconService.h"
#include "common/ConfigLocation.h"
#include "common/SystemClock.h"
#include "interfaces/ListeningSocket.h"
#include "platform/DesktopIntegration.h"
#include "platform/QtEventLoopFactory.h"

namespace posicast {

class BeaconWindow final : public QWidget, public BeaconView {
 public:
  // Runs the start-up; an error in it is reported and the window lives on.
  BeaconWindow(const std::vector<std::string>& args, const common::ProgramLocations& locations,
               const interfaces::Clock& clock = common::SystemClock());
  // Says goodbye to the clients and removes the tray icon.
  ~BeaconWindow() override;

  BeaconService& Service() { return Parts_.Service(); }
  interfaces::ListeningSocket& Listener() { return *Parts_.Listener; }
  QLabel& ConnectionsLabel() { return *ConnectionsLabel_; }
  QLabel& StatusLabel() { return *StatusLabel_; }
  QSystemTrayIcon& TrayIcon() { return *TrayIcon_; }

  // A left double-click on the tray icon, or the activation of a tray that
  // knows no double-click, shows the window.
  void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
  // The tray icon's menu: "Hide" or "Show", as the window is, and "Quit".
  QMenu* TrayMenu() { return TrayIcon_->contextMenu(); }
  // The icon is in a notification area that is there now.
  bool TrayShown() const;
  // Into the tray when the icon is shown there; minimised otherwise.
  void HideIntoTray();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool IsShowing() const override;
  void SetLabels(const std::string& numConnections, const std::string& status) override;
  void AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void MoveTo(int left, int top) override;
  void ShowFromTray();
  // A notification area came or went: the icon, the taskbar entry and a
  // window hidden in a tray that is gone follow.
  void TrayMayHaveChanged();

  platform::QtEventLoopFactory Loop_;
  BeaconComponents Parts_;
  QLabel* ConnectionsLabel_;
  QLabel* StatusLabel_;
  QSystemTrayIcon* TrayIcon_;
  QAction* ShowHideAction_ = nullptr;
  platform::TrayWatch* TrayWatch_ = nullptr;
  bool TrayWanted_ = false;
  bool TrayWasAvailable_ = false;
  bool HiddenInTray_ = false;
};

// The program's icon, drawn in code.
QIcon PosicastIcon();

}  // namespace posicast
