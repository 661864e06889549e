// A real program on the private desktop, for its fixtures: started as a
// process (as an unprivileged user when asked), its main window and its
// modal boxes found among the windows the window manager framed.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QProcess>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/TestSupport.h"

class DesktopProgramTest : public testing::Test {
 protected:
  // binary: the built program, copied into Dir so that it runs from beside
  // its INI file; title: its main window's; workingDir: where it starts,
  // Dir when empty; wm: the window manager of the desktop.
  DesktopProgramTest(std::string binary, std::string title, std::string workingDir = "",
                     WindowManager wm = WindowManager::Openbox);
  ~DesktopProgramTest() override;

  // Skips, saying what is missing, where the desktop's programs are not
  // installed (scripts/setup.sh installs them).
  void SetUp() override;

  // Starts the program, as an unprivileged user when asked, and waits for
  // its main window (or, when a start-up box is expected, for the box).
  void Start(const QStringList& args = {}, bool unprivileged = false, bool startUpBox = false);

  bool IsMain(const DesktopWindow& w) const;
  pid_t Pid() const { return static_cast<pid_t>(Process.processId()); }
  bool WaitFor(const std::function<bool(const std::vector<DesktopWindow>&)>& pred);
  DesktopWindow Main();
  std::optional<DesktopWindow> Box();
  bool WaitForBox();
  bool WaitForNoBox();
  // Bounded: a program that ignores the way out fails here, not by hanging.
  bool WaitForExit();
  std::string Stderr() { return Process.readAllStandardError().toStdString(); }
  // The close button of the main window; the program is to end with status 0.
  void CloseAndExit(const DesktopWindow& main);
  // A stop signal; the program is to end by itself with status 0.
  void StopWith(int signal);
  // For each INI text, whose stored position lies off every screen: the
  // window opens whole on the screen, its position is stored as it opened,
  // and the next run opens it there again.
  void ExpectOpensOnTheScreen(const std::vector<std::string>& iniTexts,
                              const std::function<void(const std::string&)>& writeIni,
                              const std::function<QPoint()>& storedPosition);

  // Added to the desktop's environment at Start.
  QProcessEnvironment ExtraEnvironment;
  const WindowManager Wm;
  const std::string Missing;
  VirtualDesktop Desktop;
  TempDir Dir;
  QProcess Process;

 private:
  std::string Binary_;
  std::string Title_;
  std::string WorkingDir_;
};
