// Helpers for the tests that run nmea-replay (and the beacon) as processes.
#pragma once

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Starts a program; the process is killed when the pointer goes.
struct TProcessKiller {
  void operator()(QProcess* p) const;
};
using TProcessPtr = std::unique_ptr<QProcess, TProcessKiller>;
TProcessPtr StartProgram(const std::string& program, const QStringList& args,
                         const std::filesystem::path& workDir = {});

// Waits (pumping events) until `path` exists as a directory entry, a dangling link included.
bool WaitForEntry(const std::filesystem::path& path, int timeoutMs = 5000);

// Sends SIGTERM and waits for the process to end; its exit code, or -1 when it
// crashed or did not end in time.
int TerminateAndWait(QProcess& process, int timeoutMs = 5000);

// The reading end of a replayed receiver: opens the device behind `link` like
// a serial port in raw mode.
class TPortReader {
 public:
  explicit TPortReader(const std::filesystem::path& link);
  ~TPortReader();
  TPortReader(const TPortReader&) = delete;
  TPortReader& operator=(const TPortReader&) = delete;
  bool IsOpen() const { return Fd_ >= 0; }
  void Write(const std::string& bytes);
  // Reads for up to timeoutMs or until `bytes` have arrived in all.
  const std::string& ReadFor(int timeoutMs, std::size_t bytes = SIZE_MAX);
  const std::string& Received() const { return Received_; }

 private:
  int Fd_ = -1;
  std::string Received_;
};

