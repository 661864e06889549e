/*
 * Starts a headless weston in a forked child, waits until its socket file exists, and hands out an
 * environment that leads programs to it. A failed start leaves Ready_ false and a reason in
 * Error_, so a session has to be checked with Ready() before it is used. NativeWaylandRun starts a
 * program in that environment and gathers its standard error until a given note appears;
 * ExpectCleanStop() then ends the program and checks the whole text.
 */
#include "support/WestonSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "support/Desktop.h"

std::string WestonSession::MissingProgram() {
  return ::MissingProgram({"weston"});
}

WestonSession::WestonSession() {
  if (const std::string missing = MissingProgram(); !missing.empty()) {
    Error_ = missing + " is not installed";
    return;
  }
  // The runtime directory Wayland wants: the user's own, closed to others.
  const std::filesystem::path runtime = Dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  Socket_ = "posicast-test-" + std::to_string(::getpid());
  const std::string log = (Dir_ / "weston.log").string();
  Weston_ = ::fork();
  // The child leads a process group of its own, so the destructor's signal to -Weston_ reaches
  // weston and its children but not the tests.
  if (Weston_ == 0) {
    ::setpgid(0, 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string socketArg = "--socket=" + Socket_;
    const std::string logArg = "--log=" + log;
    ::execlp("weston", "weston", "--backend=headless-backend.so", socketArg.c_str(),
             "--idle-time=0", logArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once its socket takes connections: the socket file is made
  // when it listens.
  const std::filesystem::path socket = runtime / Socket_;
  QDeadlineTimer deadline(kDesktopPatienceMs);
  while (!std::filesystem::exists(socket)) {
    // A nonzero waitpid() means the child is gone already, as when execlp() failed, so there is no
    // point in waiting out the deadline.
    if (deadline.hasExpired() || ::waitpid(Weston_, nullptr, WNOHANG) != 0) {
      Weston_ = -1;
      Error_ = "weston did not come up: " + ReadFileText(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Ready_ = true;
}

WestonSession::~WestonSession() {
  if (Weston_ <= 0) return;
  ::kill(-Weston_, SIGTERM);
  QDeadlineTimer deadline(5000);
  // Zero means still running. Weston gets five seconds to obey SIGTERM before SIGKILL, and either
  // way it is reaped here.
  while (::waitpid(Weston_, nullptr, WNOHANG) == 0) {
    if (deadline.hasExpired()) {
      ::kill(-Weston_, SIGKILL);
      ::waitpid(Weston_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

QProcessEnvironment WestonSession::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An inherited value would override Qt's own choice of platform and could keep the program off
  // weston.
  env.remove("QT_QPA_PLATFORM");
  env.remove("DISPLAY");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((Dir_ / "runtime").string()));
  env.insert("WAYLAND_DISPLAY", QString::fromStdString(Socket_));
  env.insert("XDG_SESSION_TYPE", "wayland");
  return env;
}

NativeWaylandRun::NativeWaylandRun(const WestonSession& weston, const std::string& binary,
                                   const std::string& workDir, std::string note)
    : Note_(std::move(note)) {
  Process_.setProcessEnvironment(weston.Environment());
  Process_.setWorkingDirectory(QString::fromStdString(workDir));
  Process_.start(QString::fromStdString(binary), {});
  if (!Process_.waitForStarted(kDesktopPatienceMs)) return;
  Noted_ = WaitUntil(
      [&] {
        // Each read drains the pipe, so the text is collected: the note may arrive in pieces.
        Err_ += Process_.readAllStandardError().toStdString();
        return Err_.find(Note_) != std::string::npos;
      },
      kDesktopPatienceMs);
}

void NativeWaylandRun::ExpectCleanStop() {
  ::kill(static_cast<pid_t>(Process_.processId()), SIGTERM);
  ASSERT_TRUE(Process_.waitForFinished(kDesktopPatienceMs));
  EXPECT_EQ(Process_.exitCode(), 0);
  Err_ += Process_.readAllStandardError().toStdString();
  // Equal first and last positions rule out a second note; whether there was one at all is what
  // Noted() tells.
  EXPECT_EQ(Err_.find(Note_), Err_.rfind(Note_)) << "said once\n" << Err_;
}
