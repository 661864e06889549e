#include "platform/DesktopIntegration.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "common/ErrorReport.h"

namespace platform {

namespace {

constexpr int kSlowTrayCheckMs = 5000;
// Borders and a title bar, thicker than common themes draw them.
constexpr QSize kFrameAllowance(16, 48);

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool OnWayland() {
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

// The screen a point lies on, or the nearest, by the distance to its edge.
const ScreenArea* NearestScreen(QPoint p, const std::vector<ScreenArea>& screens, bool inPixels) {
  const ScreenArea* nearest = nullptr;
  long best = std::numeric_limits<long>::max();
  for (const ScreenArea& s : screens) {
    QRect area = s.Logical;
    if (inPixels)
      area.setSize(QSize(static_cast<int>(std::lround(area.width() * s.Scale)),
                         static_cast<int>(std::lround(area.height() * s.Scale))));
    const long dx = std::max({area.left() - p.x(), 0, p.x() - area.right()});
    const long dy = std::max({area.top() - p.y(), 0, p.y() - area.bottom()});
    const long distance = dx * dx + dy * dy;
    if (distance < best) {
      best = distance;
      nearest = &s;
    }
  }
  return nearest;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

std::optional<std::string> PlatformPreferringX11(const std::optional<std::string>& chosen,
                                                 const std::optional<std::string>& wayland,
                                                 const std::optional<std::string>& x11) {
  if (chosen || !wayland || !x11) return std::nullopt;
  return std::string("xcb;wayland");
}

void PreferX11OverWayland() {
  if (const auto platform =
          PlatformPreferringX11(Env("QT_QPA_PLATFORM"), Env("WAYLAND_DISPLAY"), Env("DISPLAY")))
    ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
}

bool WindowPositionKnown() {
  return !OnWayland();
}

void NoteWhatTheCompositorRefuses(bool staysOnTop) {
  static bool noted = false;
  if (noted || !OnWayland()) return;
  noted = true;
  common::WriteNote(std::string("on Wayland the compositor places the window") +
                    (staysOnTop ? " and does not keep it on top" : "") +
                    "; its position is neither restored nor stored.");
}

void EndBeforeWaylandTeardown(int code) {
  if (!OnWayland()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

QPoint ToScreenPixels(QPoint logical, const std::vector<ScreenArea>& screens) {
  const ScreenArea* screen = NearestScreen(logical, screens, false);
  if (screen == nullptr) return logical;
  const QPoint origin = screen->Logical.topLeft();
  const QPointF offset = QPointF(logical - origin) * screen->Scale;
  return origin + offset.toPoint();
}

QPoint FromScreenPixels(QPoint pixels, const std::vector<ScreenArea>& screens) {
  const ScreenArea* screen = NearestScreen(pixels, screens, true);
  if (screen == nullptr) return pixels;
  const QPoint origin = screen->Logical.topLeft();
  const QPointF offset = QPointF(pixels - origin) / screen->Scale;
  return origin + offset.toPoint();
}

QPoint OnNearestScreen(QPoint frameTopLeft, QSize windowSize,
                       const std::vector<ScreenArea>& screens) {
  const QRect window(frameTopLeft, windowSize);
  // Kept as stored wherever it was whole on a screen: no walk by the
  // allowance from one start to the next.
  for (const ScreenArea& s : screens)
    if (s.Available.contains(window)) return frameTopLeft;
  const QSize frameSize = windowSize + kFrameAllowance;
  const QRect frame(frameTopLeft, frameSize);
  const ScreenArea* target = nullptr;
  long mostOverlap = 0;
  for (const ScreenArea& s : screens) {
    const QRect overlap = s.Available.intersected(frame);
    const long area = static_cast<long>(overlap.width()) * overlap.height();
    if (area > mostOverlap) {
      mostOverlap = area;
      target = &s;
    }
  }
  if (target == nullptr) target = NearestScreen(frame.center(), screens, false);
  if (target == nullptr) return frameTopLeft;
  const QRect& a = target->Available;
  // Too big for the screen: the corner, with the title bar, stays on it.
  const int x = std::max(a.left(), std::min(frameTopLeft.x(), a.right() + 1 - frameSize.width()));
  const int y = std::max(a.top(), std::min(frameTopLeft.y(), a.bottom() + 1 - frameSize.height()));
  return {x, y};
}

std::vector<ScreenArea> CurrentScreens() {
  std::vector<ScreenArea> screens;
  for (const QScreen* screen : QGuiApplication::screens())
    screens.push_back(
        {screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
  return screens;
}

void SetSkipTaskbar(QWidget& window, bool skip) {
  // The off-screen platform answers as X11 too, with no connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11 == nullptr ||
      x11->connection() == nullptr || window.windowHandle() == nullptr)
    return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;

  // A window not yet mapped carries the wish in its property, which Qt
  // merges with its own states when it maps the window ...
  std::vector<xcb_atom_t> atoms;
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  atoms.erase(std::remove(atoms.begin(), atoms.end(), skipTaskbar), atoms.end());
  if (skip) atoms.push_back(skipTaskbar);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());

  // ... a mapped one asks the window manager, which owns the property then.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = state;
  event.data.data32[0] = skip ? 1 : 0;  // add or remove
  event.data.data32[1] = skipTaskbar;
  event.data.data32[3] = 1;  // from an application
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

TrayWatch::TrayWatch(std::function<bool()> trayShown, std::function<void()> changed,
                     QObject* parent)
    : QObject(parent), TrayShown_(std::move(trayShown)), Changed_(std::move(changed)) {
  // Qt's X11 tray tracker announces a notification area that comes or goes
  // (its manager selection) on the platform's native interface. The
  // signal is private, so it is reached by name; a zero timer in between
  // lets Qt's own tray icon react first.
  auto* deferred = new QTimer(this);
  deferred->setSingleShot(true);
  deferred->setInterval(0);
  connect(deferred, &QTimer::timeout, this, [this] { OnTrayWindowChanged(); });
  // QPlatformNativeInterface derives from QObject alone; its header is private.
  auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
  const bool hasEvent = native != nullptr && native->metaObject()->indexOfSignal(
                                                 "systemTrayWindowChanged(QScreen*)") >= 0;
  if (hasEvent) {
    connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), deferred, SLOT(start()));
    return;
  }
  SlowCheck_ = new QTimer(this);
  SlowCheck_->setInterval(kSlowTrayCheckMs);
  connect(SlowCheck_, &QTimer::timeout, this, [this] { OnTrayWindowChanged(); });
  Recheck();
}

void TrayWatch::Recheck() {
  if (SlowCheck_ == nullptr) return;
  if (TrayShown_())
    SlowCheck_->stop();
  else if (!SlowCheck_->isActive())
    SlowCheck_->start();
}

void TrayWatch::OnTrayWindowChanged() {
  common::RunGuarded([this] { Changed_(); });
  Recheck();
}

}  // namespace platform
