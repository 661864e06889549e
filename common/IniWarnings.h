// Warnings about a program's INI file, for the person who wrote it: keys
// the program does not know in its own sections, and values it cannot take
// and replaces with its default. The program's reading stays as it is.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/IniFile.h"

namespace common {

struct IniKeyRule {
  std::string_view Section;
  std::string_view Key;
  // Null: any text is taken. An empty value always reads as the default.
  bool (*Accepts)(std::string_view value) = nullptr;
  // For the warning: what is accepted, and what is used instead.
  std::string_view Expected;
  std::string_view Used;
};

bool IsWholeNumber(std::string_view value);
bool IsYesOrNo(std::string_view value);

// One line per problem, section by section in the order of the rules,
// keys in the order of the file; a key given twice is looked at once, as
// only its first value counts. Sections without rules are not looked at.
// At most 20 lines, then one "<file>: and N more".
std::vector<std::string> IniWarnings(const IniFile& ini, std::span<const IniKeyRule> rules);

}  // namespace common
