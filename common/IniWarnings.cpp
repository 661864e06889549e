#include "common/IniWarnings.h"

#include <algorithm>

#include "common/Utilities.h"

namespace common {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

bool IsWholeNumber(std::string_view value) {
  // No default can tell a number from a failure alone; two can.
  return StrToIntDef(value, 0) == StrToIntDef(value, 1);
}

bool IsYesOrNo(std::string_view value) {
  return value == "yes" || value == "no";
}

std::vector<std::string> IniWarnings(const IniFile& ini, std::span<const IniKeyRule> rules) {
  std::vector<std::string> warnings;
  std::vector<std::string_view> sections;
  for (const IniKeyRule& rule : rules)
    if (std::none_of(sections.begin(), sections.end(),
                     [&](std::string_view s) { return SameName(s, rule.Section); }))
      sections.push_back(rule.Section);

  for (const std::string_view section : sections) {
    const std::string where = ini.FileName() + ": [" + std::string(section) + "] ";
    std::vector<std::string> seen;
    // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
    for (const auto& entry : ini.ReadSectionValues(section)) {
      const std::string& key = entry.first;
      const std::string& value = entry.second;
      if (std::any_of(seen.begin(), seen.end(),
                      [&](const std::string& k) { return SameName(k, key); }))
        continue;
      seen.push_back(key);
      const auto rule = std::find_if(rules.begin(), rules.end(), [&](const IniKeyRule& r) {
        return SameName(r.Section, section) && SameName(r.Key, key);
      });
      if (rule == rules.end()) {
        warnings.push_back(where + key + ": unknown key, ignored");
      } else if (rule->Accepts != nullptr && !value.empty() && !rule->Accepts(value)) {
        warnings.push_back(where + key + "=" + value + ": expected " + std::string(rule->Expected) +
                           "; using " + std::string(rule->Used));
      }
    }
  }
  return warnings;
}

}  // namespace common
