#include "support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// A window can vanish between listing and reading it; that is no error here.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// argv[0] is looked up in PATH; the environment is environ with `extra`
// replacing or adding entries. keepFd stays open across exec.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            const std::string& logPath, int keepFd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, 0);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
  }
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
  // Its own process group: a Ctrl-C meant for the test run reaches the
  // test, which tears the desktop down.
  ::setpgid(0, 0);
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

// SIGTERM, then SIGKILL when it does not end in time; always reaped.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

// Reaps it (and forgets the number) when it has ended.
bool Alive(pid_t& pid) {
  if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0) pid = -1;
  return pid > 0;
}

}  // namespace

VirtualDesktop::VirtualDesktop() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    Error_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  const std::string log = (Dir_ / "desktop.log").string();
  Xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"},
                {}, log, pipeFds[1]);
  ::close(pipeFds[1]);
  // Xvfb writes its display number once it takes connections.
  std::string number;
  QDeadlineTimer deadline(kDesktopPatienceMs);
  while (number.find('\n') == std::string::npos && !deadline.hasExpired()) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) {
    Error_ = "Xvfb gave no display number: " + ReadFileText(log);
    return;
  }
  Display_ = ":" + number.substr(0, number.find('\n'));
  X_ = XOpenDisplay(Display_.c_str());
  if (X_ == nullptr) {
    Error_ = "cannot open display " + Display_;
    return;
  }
  XSetErrorHandler(IgnoreXError);
  const ::Screen* screen = DefaultScreenOfDisplay(X_);
  Screen_ = QRect(0, 0, screen->width, screen->height);

  // A configuration directory of its own: no user's openbox settings.
  std::filesystem::create_directories(Dir_ / "config");
  WindowManager_ =
      Spawn({"openbox", "--sm-disable"},
            {"DISPLAY=" + Display_, "XDG_CONFIG_HOME=" + (Dir_ / "config").string()}, log);
  // openbox announces itself on the root window before it has loaded its
  // settings and theme, and a window mapped in between can stay unmanaged
  // for good. Ready means: a window of ours got its frame.
  while (!ProbeWindowFramed()) {
    if (deadline.hasExpired() || !Alive(WindowManager_)) {
      Error_ = "openbox did not come up: " + ReadFileText(log);
      return;
    }
  }
  Ready_ = true;
}

bool VirtualDesktop::ProbeWindowFramed() {
  const ::Window probe = XCreateSimpleWindow(X_, DefaultRootWindow(X_), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(X_, probe);
  XFlush(X_);
  bool framed = false;
  for (QDeadlineTimer attempt(1000); !framed && !attempt.hasExpired();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    framed = WindowProperty(probe, "_NET_FRAME_EXTENTS").size() == 4;
  }
  XDestroyWindow(X_, probe);
  XSync(X_, False);
  return framed;
}

VirtualDesktop::~VirtualDesktop() {
  if (X_ != nullptr) XCloseDisplay(X_);
  Stop(WindowManager_);
  Stop(Xvfb_);
}

QProcessEnvironment VirtualDesktop::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the test's own windows are off-screen
  env.remove("WAYLAND_DISPLAY");
  env.insert("DISPLAY", QString::fromStdString(Display_));
  return env;
}

unsigned long VirtualDesktop::Atom(const char* name) {
  return XInternAtom(X_, name, False);
}

std::vector<unsigned long> VirtualDesktop::WindowProperty(unsigned long window, const char* name) {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(X_, window, Atom(name), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items out as longs.
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

std::string VirtualDesktop::TextProperty(unsigned long window, const char* name) {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(X_, window, Atom(name), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

bool VirtualDesktop::ReadWindow(unsigned long id, DesktopWindow& window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(X_, id, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  // Framed: the window manager has reparented it and says how wide the frame is.
  const std::vector<unsigned long> extents = WindowProperty(id, "_NET_FRAME_EXTENTS");
  if (extents.size() != 4) return false;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(X_, id, DefaultRootWindow(X_), 0, 0, &x, &y, &child) == 0) return false;
  const int left = static_cast<int>(extents[0]);
  const int right = static_cast<int>(extents[1]);
  const int top = static_cast<int>(extents[2]);
  const int bottom = static_cast<int>(extents[3]);
  window.Id = id;
  window.Client = QRect(x, y, attributes.width, attributes.height);
  window.Frame =
      QRect(x - left, y - top, attributes.width + left + right, attributes.height + top + bottom);
  const std::vector<unsigned long> pid = WindowProperty(id, "_NET_WM_PID");
  window.Pid = pid.empty() ? 0 : static_cast<pid_t>(pid[0]);
  window.Title = TextProperty(id, "_NET_WM_NAME");
  if (window.Title.empty()) window.Title = TextProperty(id, "WM_NAME");
  const std::vector<unsigned long> state = WindowProperty(id, "_NET_WM_STATE");
  window.Modal = std::count(state.begin(), state.end(), Atom("_NET_WM_STATE_MODAL")) > 0;
  window.StaysOnTop = std::count(state.begin(), state.end(), Atom("_NET_WM_STATE_ABOVE")) > 0;
  return true;
}

std::vector<DesktopWindow> VirtualDesktop::Windows(pid_t pid) {
  std::vector<DesktopWindow> windows;
  if (X_ == nullptr) return windows;
  XSync(X_, False);
  for (const unsigned long id :
       WindowProperty(DefaultRootWindow(X_), "_NET_CLIENT_LIST_STACKING")) {
    DesktopWindow window;
    if (ReadWindow(id, window) && window.Pid == pid) windows.push_back(window);
  }
  return windows;
}

std::string VirtualDesktop::Describe() {
  std::string text = "Xvfb " + std::string(Alive(Xvfb_) ? "running" : "gone") + ", openbox " +
                     (Alive(WindowManager_) ? "running" : "gone") + "; their output:\n" +
                     ReadFileText(Dir_ / "desktop.log") + "windows on " + Display_ +
                     ", bottom to top:";
  if (X_ == nullptr) return text + " none";
  XSync(X_, False);
  for (const unsigned long id :
       WindowProperty(DefaultRootWindow(X_), "_NET_CLIENT_LIST_STACKING")) {
    DesktopWindow w;
    if (!ReadWindow(id, w)) {
      text += "\n  " + std::to_string(id) + " (not framed)";
      continue;
    }
    text += "\n  " + std::to_string(id) + " pid " + std::to_string(w.Pid) + " \"" + w.Title + "\"" +
            (w.Modal ? " modal" : "") + " frame (" + std::to_string(w.Frame.x()) + ", " +
            std::to_string(w.Frame.y()) + ") " + std::to_string(w.Frame.width()) + "x" +
            std::to_string(w.Frame.height());
  }
  return text;
}

bool VirtualDesktop::WaitForWindows(
    pid_t pid, const std::function<bool(const std::vector<DesktopWindow>&)>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred(Windows(pid))) {
    if (deadline.hasExpired()) return false;
    // The test's own sockets and processes go on meanwhile.
    ProcessEventsFor(20);
  }
  return true;
}

unsigned long VirtualDesktop::Topmost() {
  if (X_ == nullptr) return 0;
  XSync(X_, False);
  const std::vector<unsigned long> stacking =
      WindowProperty(DefaultRootWindow(X_), "_NET_CLIENT_LIST_STACKING");
  return stacking.empty() ? 0 : stacking.back();
}

unsigned long VirtualDesktop::ActiveWindow() {
  if (X_ == nullptr) return 0;
  XSync(X_, False);
  const std::vector<unsigned long> active =
      WindowProperty(DefaultRootWindow(X_), "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active[0];
}

void VirtualDesktop::Close(const DesktopWindow& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.Id;
  event.xclient.message_type = Atom("_NET_CLOSE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // asked for by a user's tool
  XSendEvent(X_, DefaultRootWindow(X_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(X_);
}

bool VirtualDesktop::PressKey(const std::string& key) {
  QProcess xdotool;
  xdotool.setProcessEnvironment(Environment());
  xdotool.start("xdotool", {"key", "--clearmodifiers", QString::fromStdString(key)});
  return xdotool.waitForFinished(kDesktopPatienceMs) &&
         xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}
