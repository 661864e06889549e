// The beacon's window TfmPosicast: the beacon's components on Qt's event
// loop (BeaconComponents.h), shown in a small window with a tray icon.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <string>
#include <vector>

#include "BeaconComponents.h"
#include "BeaconService.h"
#include "ListeningSocket.h"
#include "QtEventLoopFactory.h"
#include "SystemClock.h"

namespace posicast {

class TfmPosicast final : public QWidget, public IBeaconView {
 public:
  // Runs the start-up; an error in it is reported and the window lives on.
  TfmPosicast(const std::vector<std::string>& args, const std::string& exeDir,
              const shared::IClock& clock = shared::SystemClock());
  // Says goodbye to the clients and removes the tray icon.
  ~TfmPosicast() override;

  BeaconService& Service() { return Parts_.Service(); }
  shared::IListeningSocket& GpsDataOut() { return *Parts_.GpsDataOut; }
  QLabel& lbNumConnections() { return *lbNumConnections_; }
  QLabel& lbStatus() { return *lbStatus_; }
  QSystemTrayIcon& TrayIcon() { return *TrayIcon_; }

  // A left double-click on the tray icon, or the activation of a tray that
  // knows no double-click, shows the window.
  void TaskbarEvent(QSystemTrayIcon::ActivationReason reason);
  // The tray icon's menu: "Show" and "Quit".
  QMenu* TrayMenu() { return TrayIcon_->contextMenu(); }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool IsShowing() const override;
  void SetLabels(const std::string& numConnections, const std::string& status) override;
  void AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void MoveTo(int left, int top) override;
  void ShowFromTray();

  shared::QtEventLoopFactory Loop_;
  BeaconComponents Parts_;
  QLabel* lbNumConnections_;
  QLabel* lbStatus_;
  QSystemTrayIcon* TrayIcon_;
};

// The program's icon, drawn in code.
QIcon PosicastIcon();

}  // namespace posicast
