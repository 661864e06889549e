/*
 * Builds time-stamped debug records and appends them to a log file line by line, setting the file
 * aside under a numbered name once it outgrows its limit. LogDebug drives it all: it formats the
 * head, splits the text, passes each line to AppendLine, then checks the size and may call Rotate,
 * which in turn prunes old files. Nothing stays open between lines, so a rename takes effect with
 * the next append. Write failures are thrown as LogWriteError, while failures to rotate or prune
 * are dropped.
 */
#include "beacon/mainport/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/DateTime.h"
#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = '/';
// The 14-character stamp, a bar, 20 for the source, a bar and 10 for the kind make the 46 blanks
// of kContinuation; a changed width must be changed there too.
constexpr std::size_t kSourceWidth = 20;
constexpr std::size_t kKindWidth = 10;
// Timestamp, source and kind columns with their bars: where the text starts.
const std::string kContinuation = std::string(46, ' ') + "|";

[[noreturn]] void RaiseIoError(const std::string& what, const std::string& path, int code) {
  throw LogWriteError(
      what + " " + path + ": " + std::strerror(code) + " (I/O error " + std::to_string(code) + ")",
      code);
}

// Lines end at CR LF, CR or LF; a break at the very end adds no empty line,
// and a NUL ends the text.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // Views into the caller's text are returned, so that text must outlive them. For example
  // "a\r\n\nb" gives "a", "" and "b": CR LF counts as one break, and the second LF yields an empty
  // line.
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

std::string TimeStampText(LocalTime value) {
  const DateTimeParts p = PartsOf(value);
  std::string year = std::to_string(p.Year);
  while (year.size() < 4) year.insert(0, "0");
  return year + TwoDigits(p.Month) + TwoDigits(p.Day) + TwoDigits(p.Hour) + TwoDigits(p.Minute) +
         TwoDigits(p.Second);
}

std::string PadText(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(text) + std::string(width - text.size(), ' ');
}

void AppendLine(const std::string& path, std::string_view line) {
  std::error_code ec;
  std::FILE* file = nullptr;
  // A log that cannot be opened loses every record from now on: that is
  // reported like a failed write, never dropped in silence.
  errno = 0;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // An existing log must be opened with "ab", since "wb" would empty it.
  if (fs::exists(fs::symlink_status(path, ec))) {
    file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) RaiseIoError("Cannot open", path, errno);
  } else {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) RaiseIoError("Cannot create", path, errno);
  }
  std::string data(line);
  data += "\r\n";
  errno = 0;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // Each error code is saved at once because the calls that follow may overwrite errno. The file
  // is closed before anything is thrown, so a failed write does not leak the handle, and the
  // earliest failure is the one reported.
  const int writeError = errno;
  const bool flushed = written && std::fflush(file) == 0;
  const int flushError = errno;
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  const int closeError = errno;
  if (!written) RaiseIoError("Cannot write to", path, writeError);
  if (!flushed) RaiseIoError("Cannot write to", path, flushError);
  if (!closed) RaiseIoError("Cannot close", path, closeError);
}

std::int32_t FileSizeByName(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return -1;
  return static_cast<std::int32_t>(size);
}

// DebugPath_ can be built here because LogDir_ and DebugFileName_ are declared before it and so
// are initialised first. The clock is held by reference and must outlive the logger.
Logger::Logger(const Clock& clock) : Clock_(clock), DebugPath_(LogDir_ + DebugFileName_) {}

void Logger::SetLogDir(const std::string& dir) {
  LogDir_ = dir;
  if (LogDir_.empty() || LogDir_.back() != kSeparator) LogDir_ += kSeparator;
  std::error_code ec;
  // A directory that cannot be created raises nothing here; the next AppendLine throws when it
  // fails to open the log in it.
  if (!fs::is_directory(LogDir_, ec)) fs::create_directories(LogDir_, ec);
  DebugPath_ = LogDir_ + DebugFileName_;
}

void Logger::LogDebug(std::string_view source, std::string_view kind, std::string_view text) {
  const std::string& path = DebugPath_;
  const std::string head = TimeStampText(Clock_.Now()) + "|" + PadText(source, kSourceWidth) + "|" +
                           PadText(kind, kKindWidth) + "|";
  const auto lines = SplitLines(text);
  if (lines.empty()) {
    // An empty text still leaves a record, made of the head alone.
    AppendLine(path, head);
  } else {
    AppendLine(path, head + std::string(lines.front()));
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (!lines[i].empty()) AppendLine(path, kContinuation + std::string(lines[i]));
  }
  // Only after the last line, so a record never straddles two files.
  if (FileSizeByName(path) > MaxSize) Rotate(path);
}

void Logger::Rotate(const std::string& path) const {
  const fs::path p(path);
  std::string dir = p.parent_path().string();
  const std::string name = p.stem().string();
  const std::string ext = p.extension().string();
  if (!dir.empty()) dir += kSeparator;
  std::error_code ec;
  for (int number = 0;; ++number) {
    // Takes the first free number, debug00.log before debug01.log, because a rename onto an
    // existing file would replace it.
    const std::string candidate = dir + name + TwoDigits(number) + ext;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    fs::rename(path, candidate, ec);  // a failure is retried by the next record
    if (!ec && KeepRotated >= 0) DeleteOldestRotated(path);
    return;
  }
}

void Logger::DeleteOldestRotated(const std::string& path) const {
  const fs::path p(path);
  const std::string name = p.stem().string();
  const std::string ext = p.extension().string();
  struct Rotated {
    fs::file_time_type Written;
    int Number;
    fs::path Path;
  };
  std::vector<Rotated> rotated;
  std::error_code ec;
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    // The length test keeps the substr below from underflowing and also spares the live log:
    // "debug.log" has 9 characters, while the shortest rotated name, "debug00.log", has 11.
    if (file.size() < name.size() + 2 + ext.size() || file.compare(0, name.size(), name) != 0 ||
        file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = file.substr(name.size(), file.size() - name.size() - ext.size());
    // At most nine digits, so that std::stoi cannot overflow an int.
    if (digits.size() < 2 || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A file whose time cannot be read is neither counted nor deleted.
    const auto written = fs::last_write_time(entry.path(), ec);
    if (!ec) rotated.push_back({written, std::stoi(digits), entry.path()});
  }
  // KeepRotated must not be negative here, as the cast would turn it into a huge number; Rotate
  // checks that before calling.
  if (rotated.size() <= static_cast<std::size_t>(KeepRotated)) return;
  // Numbers are reused once a gap opens, so only the time tells the age.
  std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
    return a.Written != b.Written ? a.Written < b.Written : a.Number < b.Number;
  });
  // With five rotated files and KeepRotated 3 the excess is 2, and the two at the front, the
  // oldest, go.
  const std::size_t excess = rotated.size() - static_cast<std::size_t>(KeepRotated);
  for (std::size_t i = 0; i < excess; ++i) fs::remove(rotated[i].Path, ec);
}

}  // namespace posicast
