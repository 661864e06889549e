// The beacon's window TfmPosicast and its windowless twin. Both own the
// receiver, the sockets and the beacon timer, and hand the logic to
// TPosicastCore.
#pragma once

#include <QLabel>
#include <QObject>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GPSDrv.h"
#include "PosicastCore.h"
#include "QtSerialDevice.h"
#include "QtSocketLayer.h"
#include "QtTimer.h"

// The components both hosts own, in the order they must be built.
struct TPosicastComponents {
  explicit TPosicastComponents(const IClock& clock);
  TGPSConnector GpsDataIn;
  TQtListeningSocket GpsDataOut;
  TQtTimer tmBeaconTimer;
};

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

// SIGINT and SIGTERM, turned into a call on the event loop: the handler
// only writes a byte into a pipe.
class TStopSignals final : public QObject {
 public:
  explicit TStopSignals(std::function<void()> onStop);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  std::function<void()> OnStop_;
  int Pipe_[2] = {-1, -1};
  QSocketNotifier* Notifier_ = nullptr;
};

// The beacon without a window or tray icon: errors go to standard error and
// SIGINT/SIGTERM end it as closing the window would.
class THeadlessPosicast final : public QObject {
 public:
  THeadlessPosicast(const std::vector<std::string>& args, const std::string& exeDir,
                    const IClock& clock = SystemClock());
  ~THeadlessPosicast() override;

  TPosicastCore& Core() { return *Core_; }
  TQtListeningSocket& GpsDataOut() { return Parts_.GpsDataOut; }
  // Goodbye to every client, close everything, then leave the event loop with 0.
  void Shutdown();

 private:
  TPosicastComponents Parts_;
  TNoView View_;
  std::unique_ptr<TPosicastCore> Core_;
  TStopSignals StopSignals_;
};

// True with --headless anywhere, or with no display to draw on.
bool HeadlessWanted(const std::vector<std::string>& args);
// The program's icon, drawn in code.
QIcon PosicastIcon();
