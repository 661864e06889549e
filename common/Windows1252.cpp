/*
 * Turns each byte into exactly one UTF-16 unit, through a table for 0x80 to 0x9F and by its own
 * value elsewhere.
 */
#include "common/Windows1252.h"

namespace common {

namespace {

// 0x80 to 0x9F; the rest of the set is Latin-1.
constexpr char16_t kC1Range[32] = {
    u'\u20AC', u'\uFFFD', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\uFFFD', u'\u017D', u'\uFFFD',
    u'\uFFFD', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\uFFFD', u'\u017E', u'\u0178'};

}  // namespace

std::u16string Windows1252ToUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // Byte 0x93 takes entry 19, U+201C, while 0xB0 stays U+00B0. The unsigned code keeps the index
    // within 0 to 31.
    result += code >= 0x80 && code <= 0x9F ? kC1Range[code - 0x80] : static_cast<char16_t>(code);
  }
  return result;
}

}  // namespace common
