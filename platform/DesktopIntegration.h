// What the desktop lets a small top-level window do, and the platform
// choice that decides it: where the window may be put and read back, which
// screen it belongs on, its taskbar entry and the coming and going of a
// notification area.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace platform {

// The QT_QPA_PLATFORM value a program that needs its window's position and
// its stacking should ask for, from the values (nullopt: unset) of
// QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY: XWayland first with Wayland
// as the fallback, when the user chose nothing and both are there.
std::optional<std::string> PlatformPreferringX11(const std::optional<std::string>& chosen,
                                                 const std::optional<std::string>& wayland,
                                                 const std::optional<std::string>& x11);
// Sets it in the environment; call before the QApplication exists.
void PreferX11OverWayland();

// False where the platform neither places windows where asked nor reports
// where they are (Wayland): a stored position must then stay as it is.
bool WindowPositionKnown();
// Once per program, on standard error, what the compositor does not allow;
// nothing where everything is allowed. staysOnTop: the window asks to.
void NoteWhatTheCompositorRefuses(bool staysOnTop);
// Qt's Wayland client can wait for ever in its teardown when a program ends
// soon after it started (its event thread still in its first read). On
// Wayland this ends the process with code at once, the standard streams
// flushed; elsewhere it returns. Call once nothing but the QApplication is
// left to destroy.
void EndBeforeWaylandTeardown(int code);

// Stored positions are in the screen's own pixels, so that a changed scale
// factor keeps a window where it was on the monitor. Screens are given as
// their logical geometry and scale: origin kept, size divided by the scale.
struct ScreenArea {
  QRect Logical;
  QRect Available;  // logical, without panels
  double Scale = 1.0;
};
QPoint ToScreenPixels(QPoint logical, const std::vector<ScreenArea>& screens);
QPoint FromScreenPixels(QPoint pixels, const std::vector<ScreenArea>& screens);
// The frame's corner as it is when the window's own area lies whole on a
// screen; otherwise moved so that the frame lies whole on the screen it
// overlaps most, or the nearest one when it is off every screen. The frame
// is not known before the window is first shown: it is taken as the window
// and a generous title bar and border.
QPoint OnNearestScreen(QPoint frameTopLeft, QSize windowSize,
                       const std::vector<ScreenArea>& screens);
// The application's screens, now.
std::vector<ScreenArea> CurrentScreens();

// Asks the window manager to leave the window out of taskbars and Alt+Tab
// lists, or to list it again. Effective on X11 only; the window must exist.
void SetSkipTaskbar(QWidget& window, bool skip);

// Calls changed when a notification area may have come or gone: from the
// X11 tray tracker's own event where there is one, else from a slow check
// that runs only while there is no tray.
class TrayWatch final : public QObject {
 public:
  TrayWatch(std::function<bool()> trayShown, std::function<void()> changed,
            QObject* parent = nullptr);
  // After a change that may have ended the tray: the slow check resumes.
  void Recheck();
  // On X11 Qt docks a shown icon into a tray that comes later by itself.
  bool QtFollowsTheTray() const { return SlowCheck_ == nullptr; }

 private:
  void OnTrayWindowChanged();

  std::function<bool()> TrayShown_;
  std::function<void()> Changed_;
  QTimer* SlowCheck_ = nullptr;
};

}  // namespace platform
