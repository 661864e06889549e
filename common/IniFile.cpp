#include "common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/ScopeExit.h"
#include "common/Utilities.h"

namespace common {

namespace {

// UTF-8 byte-order mark, as editors on Windows put it before the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The section named by a "[name]" line, or nothing.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return false;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

std::string FullPath(const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(fileName, ec);
  return ec ? fileName : full.lexically_normal().string();
}

std::string Reason(int error) {
  return std::generic_category().message(error);
}

enum class ReadResult { Read, Missing, Failed };

// Reads a regular file whole. Anything else fails without being opened for
// reading: a FIFO would block until a writer comes, a device may never end.
ReadResult ReadRegularFile(const std::string& path, std::string& text, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    reason = Reason(errno);
    return ReadResult::Failed;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = Reason(EISDIR);
    return ReadResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return ReadResult::Failed;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    reason = Reason(errno);
    return ReadResult::Failed;
  }
  // It may have been swapped for something else since the look above.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    reason = "not a regular file";
    return ReadResult::Failed;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      reason = Reason(errno);
      close(fd);
      return ReadResult::Failed;
    }
  }
  close(fd);
  return ReadResult::Read;
}

// The file a path names once its symbolic links are followed; the path of
// a link's missing target when it dangles.
bool FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path link(target);
    path =
        link.is_absolute() ? target : (std::filesystem::path(path).parent_path() / link).string();
  }
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class ReplaceResult { Done, NotHere, Failed };

// Writes a temporary file beside target and renames it over target: a
// crash leaves the old file or the new one, never half of one. NotHere
// (nothing changed) when the directory takes no new file, the owner cannot
// be kept or the rename is refused; the caller may then rewrite in place.
ReplaceResult ReplaceAtomically(const std::string& target, const std::string& text,
                                const struct stat* old) {
  std::string tempName = target + ".XXXXXX";
  const int fd = mkstemp(tempName.data());
  if (fd < 0) return ReplaceResult::NotHere;
  auto fail = [&](ReplaceResult result) {
    close(fd);
    unlink(tempName.c_str());
    return result;
  };
  if (old != nullptr) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return fail(ReplaceResult::Failed);
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        fchown(fd, old->st_uid, old->st_gid) != 0)
      return fail(ReplaceResult::NotHere);
    if (fchmod(fd, old->st_mode & 07777) != 0) return fail(ReplaceResult::NotHere);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) return fail(ReplaceResult::Failed);
  }
  if (!WriteAll(fd, text) || fsync(fd) != 0) return fail(ReplaceResult::Failed);
  if (close(fd) != 0) {
    unlink(tempName.c_str());
    return ReplaceResult::Failed;
  }
  if (std::rename(tempName.c_str(), target.c_str()) != 0) {
    unlink(tempName.c_str());
    return old != nullptr ? ReplaceResult::NotHere : ReplaceResult::Failed;
  }
  return ReplaceResult::Done;
}

bool RewriteInPlace(int fd, const std::string& text) {
  return WriteAll(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
         fsync(fd) == 0;
}

}  // namespace

bool SameIniName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

IniFile::IniFile(const std::string& fileName) : FileName_(FullPath(fileName)) {
  Load();
}

void IniFile::Load() {
  Lines_.clear();
  ByteOrderMark_ = false;
  ReadError_.clear();
  std::string text;
  std::string reason;
  if (ReadRegularFile(FileName_, text, reason) == ReadResult::Failed) {
    ReadError_ = "Unable to read " + FileName_ + " (" + reason + ")";
    return;
  }
  std::size_t start = 0;
  if (std::string_view(text).starts_with(kByteOrderMark)) {
    ByteOrderMark_ = true;
    start = kByteOrderMark.size();
  }
  LineEnd_ = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Lines_.push_back(std::move(line));
    start = end + 1;
  }
}

namespace {

// One pair of enclosing quotes is dropped, as Windows does.
std::string_view Unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// visit(key, value) for each key of every section named section, in file
// order, until it returns false.
template <class Visit>
void VisitSection(const std::vector<std::string>& lines, std::string_view section, Visit visit) {
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string_view name;
    if (SectionName(line, name)) {
      inSection = SameIniName(name, section);
      continue;
    }
    std::string_view k;
    std::string_view v;
    if (inSection && KeyValue(line, k, v) && !visit(k, v)) return;
  }
}

}  // namespace

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  std::optional<std::string> found;
  VisitSection(Lines_, section, [&](std::string_view k, std::string_view v) {
    if (!SameIniName(k, key)) return true;
    // Handed on as a C string (a device's path), such a value would be cut short.
    if (v.find('\0') == std::string_view::npos) found.emplace(Unquoted(v));
    return false;
  });
  return found ? *found : std::string(def);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  VisitSection(Lines_, section, [&](std::string_view k, std::string_view v) {
    values.emplace_back(k, Unquoted(v));
    return true;
  });
  return values;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string text = ReadString(section, key, "");
  return text.empty() ? def : StrToIntDef(text, def);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Start from what is on disk now, so that edits made meanwhile are kept.
  Load();
  if (!ReadError_.empty()) throw IniFileError("Unable to write to " + FileName_);
  const std::string newLine = std::string(key) + "=" + std::string(value);
  std::vector<std::string> lines = Lines_;
  bool inSection = false;
  std::size_t sectionEnd = std::string::npos;  // index after the section's last key line
  bool written = false;
  for (std::size_t i = 0; i < lines.size() && !written; ++i) {
    std::string_view name;
    if (SectionName(lines[i], name)) {
      if (inSection) break;
      inSection = SameIniName(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string_view k;
    std::string_view v;
    if (KeyValue(lines[i], k, v)) {
      if (SameIniName(k, key)) {
        lines[i] = newLine;
        written = true;
      } else {
        sectionEnd = i + 1;
      }
    }
  }
  if (!written) {
    if (sectionEnd != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), newLine);
    } else {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(newLine);
    }
  }
  const std::vector<std::string> old = std::move(Lines_);
  Lines_ = std::move(lines);
  try {
    Save();
  } catch (...) {
    Lines_ = old;
    throw;
  }
}

void IniFile::Save() const {
  const IniFileError failure("Unable to write to " + FileName_);
  std::string text(ByteOrderMark_ ? kByteOrderMark : "");
  for (const std::string& line : Lines_) text += line + LineEnd_;

  std::string target = FileName_;
  if (!FollowLinks(target)) throw failure;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw failure;
  if (exists && !S_ISREG(st.st_mode)) throw failure;
  // The user's right to write the file itself, not only its directory.
  const int fd = exists ? open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
  if (exists && fd < 0) throw failure;
  const ScopeExit closer([fd] {
    if (fd >= 0) close(fd);
  });

  // A hard-linked file is rewritten in place, or its links would part.
  if (!exists || st.st_nlink == 1) {
    switch (ReplaceAtomically(target, text, exists ? &st : nullptr)) {
      case ReplaceResult::Done:
        return;
      case ReplaceResult::Failed:
        throw failure;
      case ReplaceResult::NotHere:
        if (!exists) throw failure;
        break;
    }
  }
  if (!RewriteInPlace(fd, text)) throw failure;
}

}  // namespace common
