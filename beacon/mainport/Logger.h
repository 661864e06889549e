// Logger: time-stamped, column-aligned debug records in "debug.log",
// rotated to "debugNN.log" once the file grows past MaxSize.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/SystemClock.h"
#include "interfaces/Clock.h"

namespace posicast {

// A log file that could not be created, written, flushed or closed.
class LogWriteError : public std::runtime_error {
 public:
  LogWriteError(const std::string& what, int errorCode)
      : std::runtime_error(what), ErrorCode(errorCode) {}
  int ErrorCode;
};

// "yyyymmddhhnnss" of a local date-time.
std::string TimeStampText(interfaces::LocalTime value);
// text cut or blank-padded on the right to exactly width characters.
std::string PadText(std::string_view text, std::size_t width);
// Appends line and CR LF. A missing file is created; a failure to open,
// create, write, flush or close throws LogWriteError.
void AppendLine(const std::string& path, std::string_view line);
// Size in bytes, or -1 when there is no such file.
std::int32_t FileSizeByName(const std::string& path);

class Logger {
 public:
  explicit Logger(const interfaces::Clock& clock = common::SystemClock());
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  std::int32_t MaxSize = 0x100000;
  // Rotated files kept beside the log: past this number the oldest (by
  // last write) are deleted after each rotation. Negative: all are kept.
  int KeepRotated = -1;

  const std::string& LogDir() const { return LogDir_; }
  const std::string& DebugFileName() const { return DebugFileName_; }
  const std::string& DebugPath() const { return DebugPath_; }

  void SetLogDir(const std::string& dir);
  // Appends one record to the debug log, rotating it once it has grown
  // past MaxSize; throws LogWriteError.
  void LogDebug(std::string_view source, std::string_view kind, std::string_view text);

 private:
  void Rotate(const std::string& path) const;
  void DeleteOldestRotated(const std::string& path) const;

  const interfaces::Clock& Clock_;
  std::string LogDir_ = "./";
  std::string DebugFileName_ = "debug.log";
  std::string DebugPath_;
};

}  // namespace posicast
