// TLogger: time-stamped, column-aligned debug records in "debug.log",
// rotated to "debugNN.log" once the file grows past MaxSize.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Clock.h"
#include "SystemClock.h"

namespace posicast {

// A log file that could not be created, written, flushed or closed.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& what, int errorCode)
      : std::runtime_error(what), ErrorCode(errorCode) {}
  int ErrorCode;
};

// "yyyymmddhhnnss" of a local date-time.
std::string TimeStampText(shared::TDateTime value);
// text cut or blank-padded on the right to exactly width characters.
std::string PadText(std::string_view text, std::size_t width);
// Appends line and CR LF. A missing file is created; a failure to open,
// create, write, flush or close throws EInOutError.
void AppendLine(const std::string& path, std::string_view line);
// Size in bytes, or -1 when there is no such file.
std::int32_t FileSizeByName(const std::string& path);

class TLogger {
 public:
  explicit TLogger(const shared::IClock& clock = shared::SystemClock());
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  std::int32_t MaxSize = 0x100000;
  // Rotated files kept beside the log: past this number the oldest (by
  // last write) are deleted after each rotation. Negative: all are kept.
  int KeepRotated = -1;

  const std::string& LogDir() const { return LogDir_; }
  const std::string& DebugFileName() const { return DebugFileName_; }
  const std::string& DebugPath() const { return DebugPath_; }

  void SetLogDir(const std::string& dir);
  // Appends one record to the debug log, rotating it once it has grown
  // past MaxSize; throws EInOutError.
  void LogDebug(std::string_view source, std::string_view kind, std::string_view text);

 private:
  void Rotate(const std::string& path) const;
  void DeleteOldestRotated(const std::string& path) const;

  const shared::IClock& Clock_;
  std::string LogDir_ = "./";
  std::string DebugFileName_ = "debug.log";
  std::string DebugPath_;
};

}  // namespace posicast
