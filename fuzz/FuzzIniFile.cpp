// The INI reader and writer: any file text, then one key written and the
// file read back from disk. The written key holds its value, the lines
// around it are kept as they were, and keys read before read the same.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "common/IniFile.h"
#include "common/Utilities.h"

using namespace common;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Lines without their ends. A line ends at LF; CRs at its end belong to
// the line end (how many a rewrite keeps is the writer's affair), a CR
// anywhere else is text of the line. A UTF-8 byte-order mark at the start
// is no text of the first line.
std::vector<std::string> Lines(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> lines(1);
  auto endLine = [&] {
    while (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
  };
  for (const char c : text) {
    if (c == '\n') {
      endLine();
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  // Nothing after the last LF is no line; a few CRs there are one.
  if (lines.back().empty()) lines.pop_back();
  if (!lines.empty()) endLine();
  return lines;
}

// after is before with one line replaced, or with a few lines put in at
// one place.
bool OneEdit(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const std::size_t removed = before.size() - head - tail;
  const std::size_t added = after.size() - head - tail;
  return (removed == 1 && added == 1) || (removed == 0 && added <= 3) ||
         (removed == 0 && added == 0);
}

// A name the file format can hold: printable ASCII without the characters
// that make up sections, assignments and comments, no blanks at its ends.
std::string MakeName(std::string raw) {
  for (char& c : raw)
    if (c < 0x21 || c > 0x7E || c == '=' || c == '[' || c == ']' || c == ';' || c == '#' ||
        c == '"' || c == '\'')
      c = 'n';
  return raw.empty() ? "k" : raw;
}

// A value without line ends, control characters or quotes; blanks inside
// are fine, blanks at its ends are trimmed on reading.
std::string MakeValue(std::string raw) {
  for (char& c : raw)
    if ((c >= 0 && c < 0x20) || c == 0x7F || c == '"' || c == '\'') c = 'v';
  return raw;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One scratch directory per process, removed again when the process ends.
class ScratchDir {
 public:
  ScratchDir() {
    Dir_ = (std::filesystem::temp_directory_path() / "posicast-fuzz-ini-XXXXXX").string();
    if (mkdtemp(Dir_.data()) == nullptr) std::abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Dir_, ec);
  }
  std::string File() const { return Dir_ + "/fuzz.ini"; }

 private:
  std::string Dir_;
};

const std::string& FilePath() {
  static const ScratchDir dir;
  static const std::string path = dir.File();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string section = MakeName(in.Piece(12));
  const std::string key = MakeName(in.Piece(12));
  const std::string value = MakeValue(in.Piece(24));
  const int number = static_cast<int>(in.U32());
  const std::string probeSection = MakeName(in.Piece(12));
  const std::string probeKey = MakeName(in.Piece(12));
  const std::string text = in.Rest();

  const std::string& path = FilePath();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }

  const bool probeIsWritten = SameName(probeSection, section) && SameName(probeKey, key);
  std::string probeBefore;
  {
    const IniFile ini(path);
    probeBefore = ini.ReadString(probeSection, probeKey, "<none>");
    // The integer reader is the whole-number conversion of the text reader.
    for (const int def : {-7, 12345})
      FUZZ_CHECK(ini.ReadInteger(probeSection, probeKey, def) ==
                 StrToIntDef(ini.ReadString(probeSection, probeKey, ""), def));
  }

  {
    IniFile ini(path);
    if (mode & 1)
      ini.WriteInteger(section, key, number);
    else
      ini.WriteString(section, key, value);
  }

  const IniFile back(path);
  if (mode & 1)
    FUZZ_CHECK(back.ReadInteger(section, key, number ^ 1) == number);
  else
    FUZZ_CHECK(back.ReadString(section, key, "<none>") == Trim(value));
  if (!probeIsWritten) FUZZ_CHECK(back.ReadString(probeSection, probeKey, "<none>") == probeBefore);
  const std::string after = ReadAll(path);
  FUZZ_CHECK(OneEdit(Lines(text), Lines(after)));
  FUZZ_CHECK(std::string_view(text).starts_with(kByteOrderMark) ==
             std::string_view(after).starts_with(kByteOrderMark));
  return 0;
}
