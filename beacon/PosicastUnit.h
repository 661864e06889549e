// The beacon's window TfmPosicast. Like its windowless twin
// (PosicastHost.h) it owns the receiver, the sockets and the beacon timer,
// and hands the logic to TPosicastCore.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "PosicastHost.h"

class TfmPosicast final : public QWidget, public IPosicastView {
 public:
  // Runs the start-up; an error in it is reported and the window lives on.
  TfmPosicast(const std::vector<std::string>& args, const std::string& exeDir,
              const IClock& clock = SystemClock());
  // Says goodbye to the clients and removes the tray icon.
  ~TfmPosicast() override;

  TPosicastCore& Core() { return *Core_; }
  TQtListeningSocket& GpsDataOut() { return Parts_.GpsDataOut; }
  QLabel& lbNumConnections() { return *lbNumConnections_; }
  QLabel& lbStatus() { return *lbStatus_; }
  QSystemTrayIcon& TrayIcon() { return *TrayIcon_; }

  // A left double-click on the tray icon.
  void TaskbarEvent(QSystemTrayIcon::ActivationReason reason);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool IsShowing() const override;
  void SetLabels(const std::string& numConnections, const std::string& status) override;
  void AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void MoveTo(int left, int top) override;

  TPosicastComponents Parts_;
  QLabel* lbNumConnections_;
  QLabel* lbStatus_;
  QSystemTrayIcon* TrayIcon_;
  std::unique_ptr<TPosicastCore> Core_;
};

// The program's icon, drawn in code.
QIcon PosicastIcon();
