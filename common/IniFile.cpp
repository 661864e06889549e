#include "IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Utilities.h"

namespace shared {

namespace {

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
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

}  // namespace

TIniFile::TIniFile(std::string fileName) : FileName_(FullPath(fileName)) {
  Load();
}

void TIniFile::Load() {
  Lines_.clear();
  std::ifstream in(FileName_, std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  LineEnd_ = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Lines_.push_back(std::move(line));
    start = end + 1;
  }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  bool inSection = false;
  for (const std::string& line : Lines_) {
    std::string_view name;
    if (SectionName(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    std::string_view k;
    std::string_view v;
    if (inSection && KeyValue(line, k, v) && SameName(k, key)) return std::string(v);
  }
  return std::string(def);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  bool inSection = false;
  for (const std::string& line : Lines_) {
    std::string_view name;
    if (SectionName(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    std::string_view k;
    std::string_view v;
    if (inSection && KeyValue(line, k, v)) values.emplace_back(k, v);
  }
  return values;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string text = ReadString(section, key, "");
  return text.empty() ? def : StrToIntDef(text, def);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Start from what is on disk now, so that edits made meanwhile are kept.
  Load();
  const std::string newLine = std::string(key) + "=" + std::string(value);
  std::vector<std::string> lines = Lines_;
  bool inSection = false;
  std::size_t sectionEnd = std::string::npos;  // index after the section's last key line
  bool written = false;
  for (std::size_t i = 0; i < lines.size() && !written; ++i) {
    std::string_view name;
    if (SectionName(lines[i], name)) {
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string_view k;
    std::string_view v;
    if (KeyValue(lines[i], k, v)) {
      if (SameName(k, key)) {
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

void TIniFile::Save() const {
  const EIniFileError failure("Unable to write to " + FileName_);
  std::string text;
  for (const std::string& line : Lines_) text += line + LineEnd_;

  // Write beside the file and rename over it: a crash leaves the old file
  // or the new one, never half of one.
  std::string tempName = FileName_ + ".XXXXXX";
  const int fd = mkstemp(tempName.data());
  if (fd < 0) throw failure;
  struct stat st {};
  if (stat(FileName_.c_str(), &st) == 0)
    fchmod(fd, st.st_mode & 07777);
  else
    fchmod(fd, 0644);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(tempName.c_str(), FileName_.c_str()) != 0) {
    unlink(tempName.c_str());
    throw failure;
  }
}

}  // namespace shared
