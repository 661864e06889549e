/*
 * Builds a private X desktop from child processes and inspects it over an Xlib connection of the
 * test's own. The constructor starts Xvfb, reads the display number from a pipe, connects, then
 * starts the window manager and maps probe windows until one gets a frame; a failed step leaves
 * its reason in Error_ and Ready_ false. Queries go through WindowProperty, TextProperty and
 * ReadWindow, and the stacking order comes from ClientsBottomToTop. Requests such as closing or
 * activating are sent as messages to the root window, where the window manager picks them up. The
 * destructor ends the processes with the X server last.
 */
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
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// A window can vanish between listing and reading it; that is no error here.
int IgnoreXError(Display*, XErrorEvent*) {
  // Xlib's default handler would end the whole test process. With this one the failing call
  // reports through its return value, which the callers check.
  return 0;
}

// argv[0] is looked up in PATH; the environment is environ with `extra`
// replacing or adding entries. keepFd stays open across exec.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            const std::string& logPath, int keepFd = -1) {
  // All strings and pointer arrays are built before the fork, since allocating in the child could
  // deadlock on a lock another thread held.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // The '=' belongs to the comparison, so that an extra "DISPLAY=:5" replaces DISPLAY but not an
    // entry whose name merely begins the same way.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  // exec takes non-const pointers but does not write through them; argv outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  // A failed fork returns -1 here, which Stop and Alive take as no process.
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Close-on-exec applies to these descriptors only; the copies dup2 makes on 0, 1 and 2 do not
  // inherit it and survive exec.
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, 0);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
  }
  // Clears close-on-exec in the child alone. The parent's descriptor keeps the flag, so programs
  // spawned later do not inherit it.
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
  // Its own process group: a Ctrl-C meant for the test run reaches the
  // test, which tears the desktop down.
  ::setpgid(0, 0);
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

// SIGTERM, then SIGKILL when it does not end in time; always reaped. To
// its process group, which it leads: dbus-run-session's children too.
void Stop(pid_t& pid) {
  // Needed before the negation below: kill with 0 would signal the test's own process group, and
  // -1 would turn into process 1.
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // waitpid gives 0 while the process runs; an end or an error leaves the loop.
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A second Stop is then a no-op, as when the destructor follows StopTray.
  pid = -1;
}

// Reaps it (and forgets the number) when it has ended.
bool Alive(pid_t& pid) {
  // Any result but 0 counts as ended, an error included, so a process reaped elsewhere is not
  // reported as alive.
  if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0) pid = -1;
  return pid > 0;
}

}  // namespace

std::string Name(WindowManager wm) {
  return wm == WindowManager::Openbox ? "openbox" : "xfwm4";
}

std::string MissingProgram(const std::vector<std::string>& programs) {
  const char* path = std::getenv("PATH");
  for (const std::string& program : programs) {
    bool found = false;
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" the parts are 0 to 8 and 9 to 13; start then becomes 14, past the size,
    // and the loop ends. min turns the npos of the last part into the end of the string.
    for (std::size_t start = 0; !found && start <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      found = ::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0;
      start = end + 1;
    }
    if (!found) return program;
  }
  return "";
}

std::string VirtualDesktop::MissingProgram(WindowManager wm) {
  // The leading :: picks the free function; without it the name would mean this class's own
  // member.
  return ::MissingProgram(wm == WindowManager::Openbox
                              ? std::vector<std::string>{"Xvfb", "openbox"}
                              : std::vector<std::string>{"Xvfb", "xfwm4", "dbus-run-session"});
}

VirtualDesktop::VirtualDesktop(WindowManager wm) {
  // Failures return instead of throwing, so the object is complete and its destructor still stops
  // whatever was started.
  if (const std::string missing = MissingProgram(wm); !missing.empty()) {
    Error_ = missing + " is not installed";
    return;
  }
  int pipeFds[2];
  // Both ends are close-on-exec; Spawn lifts that for the writing end, which Xvfb knows by the
  // number passed in -displayfd.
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
  // One deadline covers the start of Xvfb and of the window manager together.
  QDeadlineTimer deadline(kDesktopPatienceMs);
  // The number may arrive in pieces, so it counts only once its newline is there: "12\n" becomes
  // ":12".
  while (number.find('\n') == std::string::npos && !deadline.hasExpired()) {
    pollfd p{pipeFds[0], POLLIN, 0};
    // The short poll lets the loop look at the deadline even when Xvfb writes nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // The parent has closed its writing end, so an Xvfb that dies gives end of file here and the
    // wait ends at once.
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
  // The handler is global to the process and covers its other X connections too.
  XSetErrorHandler(IgnoreXError);
  const ::Screen* screen = DefaultScreenOfDisplay(X_);
  Screen_ = QRect(0, 0, screen->width, screen->height);

  // A configuration directory of its own: no user's settings.
  std::filesystem::create_directories(Dir_ / "config");
  const std::vector<std::string> environment = {"DISPLAY=" + Display_,
                                                "XDG_CONFIG_HOME=" + (Dir_ / "config").string()};
  // xfwm4 reads its settings over a session bus of its own.
  WindowManager_ =
      wm == WindowManager::Openbox
          ? Spawn({"openbox", "--sm-disable"}, environment, log)
          : Spawn({"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"},
                  environment, log);
  // A window manager announces itself on the root window before it has
  // loaded its settings and theme, and a window mapped in between can stay
  // unmanaged for good. Ready means: a window of ours got its frame.
  while (!ProbeWindowFramed()) {
    // Alive notices a window manager that has exited, so its failure is reported without waiting
    // out the deadline.
    if (deadline.hasExpired() || !Alive(WindowManager_)) {
      Error_ = Name(wm) + " did not come up: " + ReadFileText(log);
      return;
    }
  }
  Ready_ = true;
}

bool VirtualDesktop::ProbeWindowFramed() {
  // A new window for each attempt: one mapped too early may never be managed, and waiting longer
  // on it would not help.
  const ::Window probe = XCreateSimpleWindow(X_, DefaultRootWindow(X_), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(X_, probe);
  XFlush(X_);
  bool framed = false;
  for (QDeadlineTimer attempt(1000); !framed && !attempt.hasExpired();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The window manager sets four widths: left, right, top and bottom.
    framed = WindowProperty(probe, "_NET_FRAME_EXTENTS").size() == 4;
  }
  XDestroyWindow(X_, probe);
  // Waits until the server has removed the probe, so that it does not linger among the windows a
  // test looks at.
  XSync(X_, False);
  return framed;
}

VirtualDesktop::~VirtualDesktop() {
  // Clients go before the server. XCloseDisplay still talks to Xvfb, and Xlib ends the process
  // when that connection is broken.
  Stop(Tray_);
  if (X_ != nullptr) XCloseDisplay(X_);
  Stop(WindowManager_);
  Stop(Xvfb_);
}

QProcessEnvironment VirtualDesktop::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the test's own windows are off-screen
  // A toolkit that finds a Wayland display may prefer it, and its windows would then not appear on
  // this one.
  env.remove("WAYLAND_DISPLAY");
  env.insert("DISPLAY", QString::fromStdString(Display_));
  return env;
}

unsigned long VirtualDesktop::Atom(const char* name) {
  // False creates an atom that does not exist yet, so a name can be looked up before another
  // program has used it.
  return XInternAtom(X_, name, False);
}

std::vector<unsigned long> VirtualDesktop::WindowProperty(unsigned long window, const char* name) {
  ::Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length is in 32-bit units, so at most 4096 items are read. A property that is not set also
  // returns Success, but with no items, and gives an empty result.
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
    // Text comes in 8-bit items; another format leaves the result empty.
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

// Every check that can fail comes before the first write to window, so on false the caller's
// object is unchanged.
bool VirtualDesktop::ReadWindow(unsigned long id, DesktopWindow& window) {
  XWindowAttributes attributes{};
  // Viewable means that the window and all its ancestors are mapped, which rules out minimised
  // windows.
  if (XGetWindowAttributes(X_, id, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  // Framed: the window manager has reparented it and says how wide the frame is.
  const std::vector<unsigned long> extents = WindowProperty(id, "_NET_FRAME_EXTENTS");
  if (extents.size() != 4) return false;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  // Inside a frame the window's own x and y are relative to the frame, so its origin is translated
  // to root coordinates.
  if (XTranslateCoordinates(X_, id, DefaultRootWindow(X_), 0, 0, &x, &y, &child) == 0) return false;
  const int left = static_cast<int>(extents[0]);
  const int right = static_cast<int>(extents[1]);
  const int top = static_cast<int>(extents[2]);
  const int bottom = static_cast<int>(extents[3]);
  window.Id = id;
  window.Client = QRect(x, y, attributes.width, attributes.height);
  // A 200x100 client at (101, 120) with extents 1, 1, 20, 1 gives a frame at (100, 100) of
  // 202x121.
  window.Frame =
      QRect(x - left, y - top, attributes.width + left + right, attributes.height + top + bottom);
  const std::vector<unsigned long> pid = WindowProperty(id, "_NET_WM_PID");
  // A window without the property gets 0, which matches no program's pid.
  window.Pid = pid.empty() ? 0 : static_cast<pid_t>(pid[0]);
  window.Title = TextProperty(id, "_NET_WM_NAME");
  // Programs that set no _NET_WM_NAME may still have the older WM_NAME.
  if (window.Title.empty()) window.Title = TextProperty(id, "WM_NAME");
  const std::vector<unsigned long> state = WindowProperty(id, "_NET_WM_STATE");
  window.Modal = std::count(state.begin(), state.end(), Atom("_NET_WM_STATE_MODAL")) > 0;
  window.StaysOnTop = std::count(state.begin(), state.end(), Atom("_NET_WM_STATE_ABOVE")) > 0;
  return true;
}

std::vector<unsigned long> VirtualDesktop::ClientsBottomToTop() {
  const ::Window root = DefaultRootWindow(X_);
  std::vector<unsigned long> stacking = WindowProperty(root, "_NET_CLIENT_LIST_STACKING");
  // An empty list takes the slower way below, where it costs only a few more requests.
  if (!stacking.empty()) return stacking;
  // xfwm4 keeps no stacking list: its clients in the order of their
  // frames among the root's children, which X keeps bottom to top.
  std::vector<std::pair<unsigned, unsigned long>> ranked;
  ::Window unused = 0;
  ::Window* frames = nullptr;
  unsigned int count = 0;
  if (XQueryTree(X_, root, &unused, &unused, &frames, &count) == 0) return stacking;
  const std::vector<::Window> order(frames, frames + count);
  if (frames != nullptr) XFree(frames);
  for (const unsigned long client : WindowProperty(root, "_NET_CLIENT_LIST")) {
    ::Window window = client;
    ::Window parent = 0;
    // Climbs from the client to its ancestor directly below the root, normally its frame. If a
    // window vanishes on the way, the climb stops where it is.
    for (;;) {
      ::Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(X_, window, &unused, &parent, &children, &n) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == 0) break;
      window = parent;
    }
    const auto at = std::find(order.begin(), order.end(), window);
    // The rank is the position among the root's children: with frames A, B, C a client inside C
    // gets 2. One not found gets the size of the list and sorts last, as the topmost.
    ranked.emplace_back(static_cast<unsigned>(at - order.begin()), client);
  }
  std::sort(ranked.begin(), ranked.end());
  for (const auto& [rank, client] : ranked) stacking.push_back(client);
  return stacking;
}

std::vector<DesktopWindow> VirtualDesktop::Windows(pid_t pid) {
  std::vector<DesktopWindow> windows;
  if (X_ == nullptr) return windows;
  XSync(X_, False);
  for (const unsigned long id : ClientsBottomToTop()) {
    DesktopWindow window;
    // Windows that vanished, are not viewable or have no frame yet are left out, so callers may
    // have to ask again.
    if (ReadWindow(id, window) && window.Pid == pid) windows.push_back(window);
  }
  return windows;
}

std::string VirtualDesktop::Describe() {
  // The process states and the log come first because they are available without a connection too,
  // which is when a failed start needs them.
  std::string text = "Xvfb " + std::string(Alive(Xvfb_) ? "running" : "gone") +
                     ", the window manager " + (Alive(WindowManager_) ? "running" : "gone") +
                     "; their output:\n" + ReadFileText(Dir_ / "desktop.log") + "windows on " +
                     Display_ + ", bottom to top:";
  if (X_ == nullptr) return text + " none";
  XSync(X_, False);
  for (const unsigned long id : ClientsBottomToTop()) {
    DesktopWindow w;
    if (!ReadWindow(id, w)) {
      // Here clients that ReadWindow turns down are listed all the same, since a missing frame can
      // be what made a test fail.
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
  // pred is asked before the deadline is looked at, so even a timeout of 0 gets one look.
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
  const std::vector<unsigned long> stacking = ClientsBottomToTop();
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
  // A request to the window manager: it names the client in the window field but is sent to the
  // root, with the masks by which a window manager listens there.
  event.xclient.message_type = Atom("_NET_CLOSE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // asked for by a user's tool
  XSendEvent(X_, DefaultRootWindow(X_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  // XSendEvent only queues the request, and no reply is awaited that would push it out.
  XFlush(X_);
}

bool VirtualDesktop::PressKey(const std::string& key) {
  QProcess xdotool;
  xdotool.setProcessEnvironment(Environment());
  xdotool.start("xdotool", {"key", "--clearmodifiers", QString::fromStdString(key)});
  // Also false when xdotool cannot be started. The wait blocks without running the test's own
  // event loop.
  return xdotool.waitForFinished(kDesktopPatienceMs) &&
         xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

bool VirtualDesktop::StartTray() {
  if (X_ == nullptr) return false;
  const std::string log = (Dir_ / "desktop.log").string();
  Tray_ = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                 "--height", "24", "--SetDockType", "true"},
                {"DISPLAY=" + Display_}, log);
  // The selection of screen 0, the only screen here. Programs find the tray through its owner, so
  // they can dock once there is one.
  const ::Atom selection = Atom("_NET_SYSTEM_TRAY_S0");
  QDeadlineTimer deadline(kDesktopPatienceMs);
  while (XGetSelectionOwner(X_, selection) == None) {
    // A tray that is merely late stays in Tray_, and StopTray or the destructor ends it.
    if (deadline.hasExpired() || !Alive(Tray_)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void VirtualDesktop::StopTray() {
  Stop(Tray_);
}

int VirtualDesktop::DockedWindows(pid_t pid) {
  if (X_ == nullptr) return 0;
  XSync(X_, False);
  const std::vector<unsigned long> clients =
      WindowProperty(DefaultRootWindow(X_), "_NET_CLIENT_LIST");
  int docked = 0;
  // Depth first below the root's children.
  std::vector<std::pair<::Window, int>> pending = {{DefaultRootWindow(X_), 0}};
  while (!pending.empty()) {
    // A copy, because pop_back destroys the element.
    const auto [window, depth] = pending.back();
    pending.pop_back();
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the walk is skipped together with what was below it.
    if (XQueryTree(X_, window, &root, &parent, &children, &count) == 0) continue;
    // Children are queued before the window itself is judged, so docked windows are found below
    // windows that do not count.
    for (unsigned int i = 0; i < count; ++i) pending.emplace_back(children[i], depth + 1);
    if (children != nullptr) XFree(children);
    // The root has depth 0 and its children 1, so an embedded window starts at 2. A framed client
    // can be that deep as well, hence the check against the client list.
    if (depth < 2 || std::count(clients.begin(), clients.end(), window) > 0) continue;
    XWindowAttributes attributes{};
    const std::vector<unsigned long> owner = WindowProperty(window, "_NET_WM_PID");
    if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid &&
        XGetWindowAttributes(X_, window, &attributes) != 0 && attributes.map_state == IsViewable)
      ++docked;
  }
  return docked;
}

bool VirtualDesktop::HasState(unsigned long id, const char* state) {
  if (X_ == nullptr) return false;
  XSync(X_, False);
  const std::vector<unsigned long> states = WindowProperty(id, "_NET_WM_STATE");
  return std::count(states.begin(), states.end(), Atom(state)) > 0;
}

bool VirtualDesktop::Allows(unsigned long id, const char* action) {
  if (X_ == nullptr) return false;
  XSync(X_, False);
  const std::vector<unsigned long> actions = WindowProperty(id, "_NET_WM_ALLOWED_ACTIONS");
  return std::count(actions.begin(), actions.end(), Atom(action)) > 0;
}

bool VirtualDesktop::IsMapped(unsigned long id) {
  if (X_ == nullptr) return false;
  XSync(X_, False);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(X_, id, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool VirtualDesktop::IsWithdrawn(unsigned long id) {
  if (X_ == nullptr) return false;
  XSync(X_, False);
  const std::vector<unsigned long> state = WindowProperty(id, "WM_STATE");
  // The first item is the state; a minimised window has IconicState there and so is not withdrawn.
  return state.empty() || state[0] == WithdrawnState;
}

void VirtualDesktop::Minimise(const DesktopWindow& window) {
  // Asks the window manager through a message to the root, so the window may still be mapped on
  // return; tests have to wait for the change.
  XIconifyWindow(X_, window.Id, DefaultScreen(X_));
  XFlush(X_);
}

void VirtualDesktop::Activate(unsigned long id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = Atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  // The order differs from the close request: here the source comes first and the time second.
  event.xclient.data.l[0] = 2;  // asked for by a user's tool
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(X_, DefaultRootWindow(X_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(X_);
}

QImage VirtualDesktop::Grab(const QRect& r) {
  QImage image(r.size(), QImage::Format_RGB32);
  // Every early return gives a black image of the requested size, so callers can read its pixels
  // without a check.
  image.fill(Qt::black);
  if (X_ == nullptr) return image;
  XSync(X_, False);
  // An area reaching beyond the screen is an X error; the handler swallows it and the result is
  // null.
  XImage* shot =
      XGetImage(X_, DefaultRootWindow(X_), r.x(), r.y(), static_cast<unsigned>(r.width()),
                static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
  if (shot == nullptr) return image;
  // The screen is 24 bits deep and its pixels carry no alpha, so it is set to opaque: 0x336699
  // becomes 0xFF336699.
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      image.setPixel(x, y, static_cast<QRgb>(XGetPixel(shot, x, y)) | 0xFF000000u);
  XDestroyImage(shot);
  return image;
}
