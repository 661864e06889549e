/*
 * Cuts 8-bit text into fields, converts numbers to and from text, and trims or checks lines. The
 * functions share no state, so they can be called in any order. Numbers are read with
 * std::from_chars, which ignores the locale, after the code has taken off blanks and the sign
 * itself. Both TryStrToFloat overloads go through ParseFloat and both FormatFixed overloads
 * through Fixed, so double and long double follow the same rules.
 */
#include "common/Utilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace common {

CharSet MakeCharSet(std::string_view chars) {
  CharSet set;
  // The cast keeps codes from 0x80 up from becoming negative, and so huge, bit positions where
  // char is signed.
  for (const char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

// Without merging, "a,,b" gives three fields, the middle one empty, and ",a" begins with an empty
// one. A delimiter at the very end adds no field either way: "a," gives one.
int SplitFields(std::string_view text, std::span<std::string> fields, const CharSet& delimiters,
                bool mergeDelimiters) {
  // Needs at least one slot: with none, the subtraction would wrap around.
  const std::size_t high = fields.size() - 1;
  std::size_t n = 0;
  std::size_t start = 0;
  std::size_t length = 0;
  // Starting as if a delimiter had just passed is what skips the leading ones when merging.
  bool afterDelimiter = mergeDelimiters;
  fields[0].clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!delimiters.test(static_cast<unsigned char>(text[i]))) {
      ++length;
      afterDelimiter = false;
      continue;
    }
    if (!afterDelimiter) {
      fields[n].assign(text.substr(start, length));
      ++n;
      // The slots are full and the rest of the text is dropped: "a,b,c" into two slots stores a
      // and b and returns 2.
      if (n > high) {
        length = 0;
        break;
      }
      fields[n].clear();
    }
    if (mergeDelimiters) afterDelimiter = true;
    start = i + 1;
    length = 0;
  }
  if (n <= high && length > 0) {
    fields[n].assign(text.substr(start, length));
    ++n;
  }
  for (std::size_t i = n; i <= high; ++i) fields[i].clear();
  return static_cast<int>(n);
}

int StrToIntDef(std::string_view text, int def) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::string_view digits = text.substr(i);
  if (digits.empty()) return def;
  std::uint64_t magnitude = 0;
  // Reading into an unsigned type accepts no sign here, so "+-5" gives def.
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return def;
  if (base == 16) {
    // A hexadecimal number is a 32-bit pattern: $FFFFFFFF reads as -1.
    if (magnitude > 0xFFFFFFFFull) return def;
    const auto pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    // Negated in 64 bits because the lowest pattern, $80000000, has no positive 32-bit
    // counterpart. "-$FFFFFFFF" gives 1.
    return negative ? static_cast<int>(-static_cast<std::int64_t>(pattern)) : pattern;
  }
  // Range first: negating a 64-bit magnitude such as 2^63 would overflow.
  if (magnitude > 0x80000000ull) return def;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  // Only +2147483648 is stopped here; the same magnitude with a minus is the lowest int and
  // passes.
  if (value > std::numeric_limits<std::int32_t>::max()) return def;
  return static_cast<int>(value);
}

namespace {

// Checks the accepted grammar and returns the part from_chars can read
// (from_chars takes no leading "+" and no blanks), or an empty view.
std::string_view NumberPart(std::string_view text, bool& negative) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  std::size_t digits = 0;
  std::size_t j = 0;
  while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j, ++digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return {};
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    std::size_t expDigits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++expDigits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused as a whole.
    if (expDigits == 0) return {};
    j = k;
  }
  if (j != body.size()) return {};
  return body;
}

// The grammar check comes first because from_chars would also take "inf" and "nan". On failure
// value keeps what it held.
template <class Float>
bool ParseFloat(std::string_view text, Float& value) {
  bool negative = false;
  const std::string_view body = NumberPart(text, negative);
  if (body.empty()) return false;
  Float parsed{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (ec != std::errc() || end != body.data() + body.size()) return false;
  value = negative ? -parsed : parsed;
  return true;
}

template <class Float>
std::string Fixed(Float value, int decimals) {
  // Infinities and NaN come out as a plain "0", without decimals.
  if (!std::isfinite(value)) return "0";
  char buffer[5100];  // the widest long double written out in full
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  // A value that rounds to zero shows no sign.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace

bool TryStrToFloat(std::string_view text, long double& value) {
  return ParseFloat(text, value);
}
bool TryStrToFloat(std::string_view text, double& value) {
  return ParseFloat(text, value);
}

std::string FormatFixed(long double value, int decimals) {
  return Fixed(value, decimals);
}
std::string FormatFixed(double value, int decimals) {
  return Fixed(value, decimals);
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  // A minus sign counts as a character, so -5 stays "-5".
  return text.size() < 2 ? "0" + text : text;
}

// The result points into the caller's text, which must outlive it.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Compared unsigned, or a degree sign (0xB0) would count as negative and so as a control byte.
    // A tab does count as one.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::vector<std::string> CommaSeparated(std::string_view text) {
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= text.size()) {
    // With no comma left the item runs to the end, and from then passes text.size(), which ends
    // the loop.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string_view item = text.substr(from, comma - from);
    from = comma + 1;
    const std::size_t first = item.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    items.emplace_back(item);
  }
  return items;
}

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // Halves go away from zero: 1.25 with one decimal becomes 12.5, then 13, then 1.3.
  return std::round(value * scale) / scale;
}

}  // namespace common
