// Helpers for the tests that run nmea-replay (and the beacon) as processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Waits (pumping events) until `path` exists as a directory entry, a dangling link included.
bool WaitForEntry(const std::filesystem::path& path, int timeoutMs = 5000);

// The reading end of a replayed receiver: opens the device behind `link` like
// a serial port in raw mode.
class PortReader {
 public:
  explicit PortReader(const std::filesystem::path& link);
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;
  bool IsOpen() const { return Fd_ >= 0; }
  void Write(const std::string& bytes);
  // Reads for up to timeoutMs or until `bytes` have arrived in all.
  const std::string& ReadFor(int timeoutMs, std::size_t bytes = SIZE_MAX);
  const std::string& Received() const { return Received_; }

 private:
  int Fd_ = -1;
  std::string Received_;
};
