// A program run as a child process, as a user or a service manager runs
// it. Its standard output and error go to files of a directory of its own.
// Waits pump the Qt event loop, so that a server or a window in the test
// process goes on working meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

class ChildProcess {
 public:
  struct LaunchOptions {
    // Empty: the test's own.
    std::filesystem::path WorkDir;
    // Changes to the test's environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> Environment;
    // Largest file the child may write (RLIMIT_FSIZE), 0 for no limit; past
    // it a write fails as on a full disk.
    long FileSizeLimit = 0;
    // Standard error is a pipe whose reader has gone (a "| head" that
    // ended, a log collector being restarted); Stderr() is then empty.
    bool StderrReaderGone = false;
  };

  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const LaunchOptions& options);
  ChildProcess(const std::string& program, const std::vector<std::string>& args)
      : ChildProcess(program, args, LaunchOptions{}) {}
  // Kills a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return Pid_; }
  bool Running();
  void Signal(int signal);
  // Waits for the end: the exit code, or -1 when the child died of a signal
  // or is still running after timeoutMs.
  int Wait(int timeoutMs = 5000);
  // SIGTERM, then Wait; a child that does not end in time is killed (-1).
  int Terminate(int timeoutMs = 5000);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  TempDir Output_;
  pid_t Pid_ = -1;
  int ExitCode_ = -1;
};

// Figures of a running process, from /proc.
int OpenFdCount(pid_t pid);
// True while the process holds path open.
bool HoldsOpen(pid_t pid, const std::string& path);
long VmRssKb(pid_t pid);
// User plus system time in clock ticks.
long CpuTicks(pid_t pid);
bool PortListening(std::uint16_t port);
