// Helpers of the load and fault tests: the real beacon as a child process
// in a directory of its own, what /proc tells about it, blocking loopback
// clients that need no event loop, and a receiver writing into a pty.
#pragma once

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
  std::string Program;   // the beacon's executable; empty: posicast
  std::string PortName;  // the receiver's device; empty: none
  bool RawMode = false;
  bool Debug = false;
  // Largest file the beacon may write (RLIMIT_FSIZE), 0 for no limit; past
  // it a write fails as on a full disk.
  long FileSizeLimit = 0;
};

// Posicast (or posicast-headless) copied into a temporary directory with
// its posicast.ini, run headless with standard error in a file beside it.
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

 private:
  int Fd_ = -1;
  std::string Received_;
  bool PeerClosed_ = false;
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

// A test name for a beacon executable: its file name in letters, digits and "_".
std::string ProgramTestName(const std::string& program);

// "$GPGGA,hhmmss,..." with a valid fix and a time that counts up with n.
std::string GgaSentence(long n);
bool IsStatusLine(const std::string& line);
