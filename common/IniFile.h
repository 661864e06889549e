// INI files with the semantics of the Windows profile functions: section
// and key names match without regard to case, values are trimmed and lose
// one pair of enclosing quotes, a UTF-8 byte-order mark is skipped, and a
// write changes only its own line.
//
// A file is written only by someone who may write it, and stays the file it
// was: a symbolic link is written through to its target, hard links stay
// joined, and mode and owner are kept. It is replaced atomically (a
// temporary file renamed over it) where its directory allows, and rewritten
// in place where only the file itself is writable.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Section and key names match without regard to case (ASCII letters only),
// as the Windows profile functions match them.
bool SameIniName(std::string_view a, std::string_view b);

class IniFile {
 public:
  // Reads the file if it can; a missing file reads as empty. So does a
  // file that exists but cannot be read (no permission, a FIFO, a
  // directory), and such a file is never written: ReadError() says why.
  explicit IniFile(const std::string& fileName);

  const std::string& FileName() const { return FileName_; }
  // Empty when the file was read or does not exist; otherwise
  // "Unable to read <full path> (<reason>)".
  const std::string& ReadError() const { return ReadError_; }

  // def also for a value holding a NUL byte.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // By the whole-number conversion; def when missing or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // Every key=value line of a section (of every section of that name), in
  // the order of the file, key as written and value as ReadString reads it.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  // Throws IniFileError "Unable to write to <full path>" when the file
  // cannot be written or could not be read; the file on disk is then
  // unchanged.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  void Load();
  void Save() const;

  std::string FileName_;
  std::vector<std::string> Lines_;
  std::string LineEnd_ = "\n";
  bool ByteOrderMark_ = false;
  std::string ReadError_;
};

}  // namespace common
