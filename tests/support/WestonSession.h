// A Wayland session of the tests' own: weston on its headless backend,
// with a runtime directory and socket name of its own, alive as long as
// the object. Nothing is drawn anywhere; the programs run as on a
// Wayland-only desktop.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "support/TestSupport.h"

class WestonSession {
 public:
  WestonSession();
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // Empty when weston is installed.
  static std::string MissingProgram();
  // False, with the reason in Error(), when weston did not come up.
  bool Ready() const { return Ready_; }
  const std::string& Error() const { return Error_; }
  // A Wayland-only session: no DISPLAY, no platform chosen.
  QProcessEnvironment Environment() const;

 private:
  bool Ready_ = false;
  std::string Error_;
  TempDir Dir_;
  std::string Socket_;
  pid_t Weston_ = -1;
};

// A program of ours run natively in the session, which says once on
// standard error what the compositor will not let it do.
class NativeWaylandRun {
 public:
  // Starts binary in workDir and waits for the note; Noted() tells.
  NativeWaylandRun(const WestonSession& weston, const std::string& binary,
                   const std::string& workDir, std::string note);
  bool Noted() const { return Noted_; }
  const std::string& Stderr() const { return Err_; }
  // SIGTERM: the program ends with status 0, having said its note once.
  void ExpectCleanStop();

 private:
  QProcess Process_;
  std::string Note_;
  std::string Err_;
  bool Noted_ = false;
};
