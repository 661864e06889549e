#include "common/IniWarnings.h"

#include <algorithm>
#include <unordered_set>

#include "common/Utilities.h"

namespace common {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string Lowered(std::string_view name) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  return lowered;
}

// A file of thousands of stray keys must neither take long nor flood the
// journal: the first few are news, the rest a count.
constexpr std::size_t kWarningsShown = 20;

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
                     [&](std::string_view s) { return SameIniName(s, rule.Section); }))
      sections.push_back(rule.Section);

  for (const std::string_view section : sections) {
    const std::string where = ini.FileName() + ": [" + std::string(section) + "] ";
    std::unordered_set<std::string> seen;
    // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
    for (const auto& entry : ini.ReadSectionValues(section)) {
      const std::string& key = entry.first;
      const std::string& value = entry.second;
      if (!seen.insert(Lowered(key)).second) continue;
      const auto rule = std::find_if(rules.begin(), rules.end(), [&](const IniKeyRule& r) {
        return SameIniName(r.Section, section) && SameIniName(r.Key, key);
      });
      if (rule == rules.end()) {
        warnings.push_back(where + key + ": unknown key, ignored");
      } else if (value.find('\0') != std::string::npos) {
        warnings.push_back(where + key + ": the value holds a NUL byte; ignored");
      } else if (rule->Accepts != nullptr && !value.empty() && !rule->Accepts(value)) {
        warnings.push_back(where + key + "=" + value + ": expected " + std::string(rule->Expected) +
                           "; using " + std::string(rule->Used));
      }
    }
  }
  if (warnings.size() > kWarningsShown) {
    const std::size_t more = warnings.size() - kWarningsShown;
    warnings.resize(kWarningsShown);
    warnings.push_back(ini.FileName() + ": and " + std::to_string(more) + " more");
  }
  return warnings;
}

}  // namespace common
