// INI files with the semantics of the Windows profile functions: section
// and key names match without regard to case, values are trimmed, and a
// write changes only its own line and replaces the file atomically.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shared {

class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // Reads the file if it can; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FileName_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // By the whole-number conversion; def when missing or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // Every key=value line of a section (of every section of that name), in
  // the order of the file, key and value as written.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  // Throws EIniFileError "Unable to write to <full path>" when the file
  // cannot be written; the file on disk is then unchanged.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  void Load();
  void Save() const;

  std::string FileName_;
  std::vector<std::string> Lines_;
  std::string LineEnd_ = "\n";
};

}  // namespace shared
