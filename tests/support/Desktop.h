// A private X display with a real window manager, for tests of what a user
// sees: frames, stacking, focus, boxes and the notification area. Xvfb
// picks a free display number and openbox or xfwm4 manages it; both live as
// long as the object, and trayer as the tray while asked for. The programs
// under test run as processes on it; the test reads their windows through
// Xlib, as the window manager sees them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// How long a test waits for what a program or the desktop must do. Long:
// on a busy machine a program can take seconds to show its window, and
// waiting on a condition costs nothing when it holds at once.
inline constexpr int kDesktopPatienceMs = 30000;

// Geometry in failure messages.
inline void PrintTo(const QPoint& p, std::ostream* os) {
  *os << "(" << p.x() << ", " << p.y() << ")";
}
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << "x" << r.height();
}

// Opaque Xlib handles, so that tests need no X header.
struct _XDisplay;

struct DesktopWindow {
  unsigned long Id = 0;  // the client window
  pid_t Pid = 0;
  std::string Title;
  QRect Frame;   // with title bar and borders, in screen coordinates
  QRect Client;  // the program's own area
  bool Modal = false;
  bool StaysOnTop = false;  // kept above ordinary windows
};

enum class WindowManager { Openbox, Xfwm4 };
// For test names: "openbox", "xfwm4".
std::string Name(WindowManager wm);
// The window managers every desktop test runs under, and the name of each
// one's instance: for INSTANTIATE_TEST_SUITE_P.
inline auto EachWindowManager() {
  return testing::Values(WindowManager::Openbox, WindowManager::Xfwm4);
}
inline std::string WindowManagerTestName(const testing::TestParamInfo<WindowManager>& info) {
  return Name(info.param);
}

// The first of the programs that is not installed, empty when all are.
std::string MissingProgram(const std::vector<std::string>& programs);

class VirtualDesktop {
 public:
  explicit VirtualDesktop(WindowManager wm = WindowManager::Openbox);
  // What the desktop needs that is not installed, empty when nothing is.
  static std::string MissingProgram(WindowManager wm);
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  // False, with the reason in Error(), when Xvfb or openbox did not come up.
  bool Ready() const { return Ready_; }
  const std::string& Error() const { return Error_; }
  // ":N"
  const std::string& Display() const { return Display_; }
  QRect Screen() const { return Screen_; }
  // The environment for a program that is to show its windows here.
  QProcessEnvironment Environment() const;

  // Mapped and framed windows of one process, bottom to top as stacked.
  std::vector<DesktopWindow> Windows(pid_t pid);
  // Waits, bounded, until pred holds for the windows of pid.
  bool WaitForWindows(pid_t pid, const std::function<bool(const std::vector<DesktopWindow>&)>& pred,
                      int timeoutMs = kDesktopPatienceMs);
  // Every framed window, bottom to top, for a failure message.
  std::string Describe();
  // The topmost window of all, 0 when there is none.
  unsigned long Topmost();
  // The window that has the keyboard focus, as the window manager says.
  unsigned long ActiveWindow();

  // The close button of the title bar: the window manager asks the window
  // to close.
  void Close(const DesktopWindow& window);
  // Types a key (an X key name: "Return", "Escape") into the focused window.
  bool PressKey(const std::string& key);

  // A notification area (trayer) that starts now, ready once it owns the
  // tray selection; StopTray ends it.
  bool StartTray();
  void StopTray();
  // Windows of pid docked in the tray: mapped, below the root's children
  // and none of the window manager's clients.
  int DockedWindows(pid_t pid);
  // The window manager's _NET_WM_STATE ("_NET_WM_STATE_SKIP_TASKBAR") and
  // _NET_WM_ALLOWED_ACTIONS ("_NET_WM_ACTION_MINIMIZE") of a client window.
  bool HasState(unsigned long id, const char* state);
  bool Allows(unsigned long id, const char* action);
  // Mapped: on screen, neither minimised nor withdrawn.
  bool IsMapped(unsigned long id);
  // Withdrawn by the program (hidden), not merely minimised by the window
  // manager: its ICCCM WM_STATE says so, or is gone.
  bool IsWithdrawn(unsigned long id);
  // The minimise button, as the window manager's ICCCM request.
  void Minimise(const DesktopWindow& window);
  // Brings a minimised window back, as a taskbar click does.
  void Activate(unsigned long id);
  // What the screen shows in r, as a user would see it.
  QImage Grab(const QRect& r);

 private:
  unsigned long Atom(const char* name);
  // The window manager's clients, bottom to top as stacked.
  std::vector<unsigned long> ClientsBottomToTop();
  // A property of 32-bit items (windows, atoms, cardinals).
  std::vector<unsigned long> WindowProperty(unsigned long window, const char* name);
  std::string TextProperty(unsigned long window, const char* name);
  bool ReadWindow(unsigned long id, DesktopWindow& window);
  // Maps a window of its own and waits a moment for the window manager to
  // frame it.
  bool ProbeWindowFramed();

  bool Ready_ = false;
  std::string Error_;
  std::string Display_;
  QRect Screen_;
  TempDir Dir_;
  pid_t Xvfb_ = -1;
  pid_t WindowManager_ = -1;
  pid_t Tray_ = -1;
  _XDisplay* X_ = nullptr;
};
