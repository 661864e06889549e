// Helpers of the load and fault tests: the real beacon as a child process
// in a directory of its own, what /proc tells about it, blocking loopback
// clients that need no event loop, and a receiver writing into a pty.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

struct TBeaconOptions {
  std::string PortName{};  // the receiver's device; empty: none
  bool RawMode = false;
  bool Debug = false;
  // Largest file the beacon may write (RLIMIT_FSIZE), 0 for no limit; past
  // it a write fails as on a full disk.
  long FileSizeLimit = 0;
  // The executable: posicast (run with --headless) or posicast-headless.
  std::filesystem::path Program = POSICAST_BINARY;
  // "ipport"; empty: a port that is free.
  std::string IpPort{};
  // Run as nobody when the tests run as root, so that permissions count.
  bool Unprivileged = false;
  // Called with the beacon's directory before the beacon starts.
  std::function<void(const std::filesystem::path& dir)> Prepare{};
};

// The beacon executables, for tests that both must pass.
std::vector<std::filesystem::path> BeaconPrograms();
// "posicast" or "posicast-headless", for test names.
std::string ProgramName(const testing::TestParamInfo<std::filesystem::path>& info);
// The user and group the Unprivileged option runs the beacon as.
uid_t UnprivilegedUid();
gid_t UnprivilegedGid();

// A beacon copied into a temporary directory with its posicast.ini, run
// headless with standard error in a file beside it.
class TBeaconProcess {
 public:
  explicit TBeaconProcess(const TBeaconOptions& options);
  ~TBeaconProcess();
  TBeaconProcess(const TBeaconProcess&) = delete;
  TBeaconProcess& operator=(const TBeaconProcess&) = delete;

  pid_t Pid() const { return Pid_; }
  std::uint16_t Port() const { return Port_; }
  const std::filesystem::path& Dir() const { return Dir_.Path(); }
  // True once the port listens (the constructor waits for that).
  bool Listening() const { return Listening_; }
  bool Running();
  std::string Stderr() const;
  // SIGTERM and wait; the exit code, or -1 when it had to be killed or died
  // of a signal.
  int Terminate(int timeoutMs = 5000);
  // Waits for the beacon to end by itself; its exit code, or -1 when it
  // died of a signal or is still running.
  int WaitForExit(int timeoutMs = 5000);

 private:
  TTempDir Dir_;
  pid_t Pid_ = -1;
  std::uint16_t Port_ = 0;
  bool Listening_ = false;
  int ExitCode_ = -1;
};

// Figures of a running process, from /proc.
int OpenFdCount(pid_t pid);
long VmRssKb(pid_t pid);
// User plus system time in clock ticks.
long CpuTicks(pid_t pid);
bool PortListening(std::uint16_t port);

// A loopback TCP client with blocking waits bounded by timeouts.
class TLineClient {
 public:
  TLineClient() = default;
  ~TLineClient();
  TLineClient(const TLineClient&) = delete;
  TLineClient& operator=(const TLineClient&) = delete;

  // receiveBuffer > 0 shrinks the socket's receive buffer before connecting,
  // so a client that never reads stalls its sender soon.
  bool Connect(std::uint16_t port, int receiveBuffer = 0);
  // Starts a connect and returns at once; Finish... waits for it.
  bool StartConnect(std::uint16_t port);
  bool FinishConnect(int timeoutMs = 5000);
  // What the finished connect reported (SO_ERROR): 0 for a connection made,
  // -1 before FinishConnect. Event-loop clients give up on anything else.
  int ConnectError() const { return ConnectError_; }
  int Fd() const { return Fd_; }
  // Reads whatever is waiting; false once the peer has closed.
  bool Poll();
  bool WaitForLines(std::size_t count, int timeoutMs = 5000);
  bool WaitForClose(int timeoutMs = 5000);
  // As much of bytes as the socket takes now.
  std::size_t SendSome(const std::string& bytes);
  // abortive: a reset instead of an orderly close.
  void Close(bool abortive = false);

  const std::string& Received() const { return Received_; }
  std::vector<std::string> Lines() const;
  bool PeerClosed() const { return PeerClosed_; }
  // The connection ended with a reset rather than an orderly close.
  bool WasReset() const { return WasReset_; }

 private:
  int Fd_ = -1;
  std::string Received_;
  bool PeerClosed_ = false;
  bool WasReset_ = false;
  int ConnectError_ = -1;
};

// Writes the sentences that Next returns into a pty master from a thread of
// its own, one every intervalMs (0: as fast as the pty takes them).
class TReceiverFeeder {
 public:
  TReceiverFeeder(int masterFd, int intervalMs, std::function<std::string(long n)> next);
  ~TReceiverFeeder();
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
