// Helpers of the load and fault tests: the real beacon as a child process
// in a directory of its own, and a receiver writing into a pty.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

struct BeaconOptions {
  std::string PortName{};  // the receiver's device; empty: none
  bool RawMode = false;
  bool Debug = false;
  // Largest file the beacon may write (RLIMIT_FSIZE), 0 for no limit; past
  // it a write fails as on a full disk.
  long FileSizeLimit = 0;
  // Standard error into a pipe nobody reads any more.
  bool StderrReaderGone = false;
  // The executable: posicast (run with --headless) or posicast-headless.
  std::filesystem::path Program = POSICAST_BINARY;
  // "ipport"; empty: a port that is free.
  std::string IpPort{};
  // Run as nobody when the tests run as root, so that permissions count.
  bool Unprivileged = false;
  // posicast with its window (drawn off-screen) instead of headless: the
  // Qt sockets instead of Asio's.
  bool Window = false;
  // Environment variables set for the beacon.
  std::map<std::string, std::string> Environment{};
  // Called with the beacon's directory before the beacon starts.
  std::function<void(const std::filesystem::path& dir)> Prepare{};
};

// The beacon executables, for the smoke tests that both must pass: without
// a display posicast runs the very host of posicast-headless, so the full
// process suites run on posicast-headless alone.
std::vector<std::filesystem::path> BeaconPrograms();
// posicast-headless, the service's executable.
std::filesystem::path ServiceBeaconProgram();
// "posicast" or "posicast-headless", for test names.
std::string ProgramName(const testing::TestParamInfo<std::filesystem::path>& info);

// A beacon copied into a temporary directory with its posicast.ini, run
// headless with standard error in a file beside it.
class BeaconProcess {
 public:
  explicit BeaconProcess(const BeaconOptions& options);
  ~BeaconProcess();
  BeaconProcess(const BeaconProcess&) = delete;
  BeaconProcess& operator=(const BeaconProcess&) = delete;

  pid_t Pid() const { return Process_->Pid(); }
  std::uint16_t Port() const { return Port_; }
  const std::filesystem::path& Dir() const { return Dir_.Path(); }
  // The receiver's device as its INI file names it.
  const std::string& PortName() const { return PortName_; }
  // True once the port listens (the constructor waits for that).
  bool Listening() const { return Listening_; }
  bool Running() { return Process_->Running(); }
  std::string Stderr() const { return Process_->Stderr(); }
  // SIGTERM and wait; the exit code, or -1 when it had to be killed or died
  // of a signal.
  int Terminate(int timeoutMs = 5000) { return Process_->Terminate(timeoutMs); }
  // Waits for the beacon to end by itself; its exit code, or -1 when it
  // died of a signal or is still running.
  int WaitForExit(int timeoutMs = 5000) { return Process_->Wait(timeoutMs); }

 private:
  TempDir Dir_;
  std::uint16_t Port_ = 0;
  std::string PortName_;
  std::unique_ptr<ChildProcess> Process_;
  bool Listening_ = false;
};

// Writes the sentences that Next returns into a pty master from a thread of
// its own, one every intervalMs (0: as fast as the pty takes them).
class ReceiverFeeder {
 public:
  ReceiverFeeder(int masterFd, int intervalMs, std::function<std::string(long n)> next);
  ~ReceiverFeeder();
  void Stop();
  long Written() const { return Written_; }

 private:
  std::atomic<bool> Stop_{false};
  std::atomic<long> Written_{0};
  std::thread Thread_;
};

// "$GPGGA,hhmmss,..." with a valid fix and a time that counts up with n.
std::string GgaSentence(long n);
bool IsStatusLine(const std::string& line);
