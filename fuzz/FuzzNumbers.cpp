// The whole-number and decimal conversions and the fixed-point formatter:
// arbitrary text must give either a value consistent with the text or the
// caller's default, and every number the programs write must read back.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "common/Utilities.h"

using namespace common;

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Optional sign followed by decimal digits only: the case where strtoll is
// an exact oracle.
bool IsPlainDecimal(const std::string& s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

void CheckIntegerText(const std::string& text) {
  const int a = StrToIntDef(text, 111);
  const int b = StrToIntDef(text, -222);
  const bool accepted = a == b;
  if (!accepted) {
    FUZZ_CHECK(a == 111 && b == -222);
  } else {
    // A number needs a digit and ends with one (hex digits count).
    FUZZ_CHECK(!text.empty() && std::isxdigit(static_cast<unsigned char>(text.back())));
  }
  if (IsPlainDecimal(text)) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    const bool inRange =
        errno == 0 && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    FUZZ_CHECK(accepted == inRange);
    if (inRange) FUZZ_CHECK(a == v);
  }
  // A trailing blank spoils any number.
  FUZZ_CHECK(StrToIntDef(text + " ", 333) == 333);
}

void CheckIntegerRoundTrip(int v, std::uint8_t form) {
  std::string text;
  switch (form % 4) {
    case 0:
      text = std::to_string(v);
      break;
    case 1:
      text = "   " + std::to_string(v);
      break;
    case 2:
    case 3: {
      // Only non-negative values: how a hex pattern above 0x7FFFFFFF reads is
      // a choice of its own, not a property of the conversion.
      if (v < 0) v = -(v + 1);
      char buf[16];
      std::snprintf(buf, sizeof buf, (form & 4) ? "%X" : "%x", static_cast<unsigned>(v));
      text = (form % 4 == 2 ? "$" : "0x") + std::string(buf);
      break;
    }
  }
  FUZZ_CHECK(StrToIntDef(text, v ^ 1) == v);
}

void CheckFloatText(const std::string& text) {
  double d = 12345.0;
  if (TryStrToFloat(text, d)) {
    FUZZ_CHECK(std::isfinite(d));
    long double ld = 0;
    FUZZ_CHECK(TryStrToFloat(text, ld));
    FUZZ_CHECK(std::isfinite(ld));
  }
}

void CheckFloatRoundTrip(double v) {
  // Subnormals may fairly count as out of range.
  if (!std::isfinite(v) || (v != 0 && std::fabs(v) < 1e-300)) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  double d = 0;
  FUZZ_CHECK(TryStrToFloat(buf, d));
  FUZZ_CHECK(d == v || std::fabs(d - v) <= std::fabs(v) * 1e-15);
}

// The shape "-?digits.digits" with exactly `decimals` after the point, and
// a value within half a unit of the last place (plus what a double loses).
void CheckFormatFixed(double v, int decimals) {
  if (!std::isfinite(v) || std::fabs(v) > 1e300) return;
  const std::string s = FormatFixed(v, decimals);
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const std::size_t point = s.find('.');
  FUZZ_CHECK(point != std::string::npos && point > i);
  for (; i < point; ++i) FUZZ_CHECK(IsDigit(s[i]));
  FUZZ_CHECK(s.size() - point - 1 == static_cast<std::size_t>(decimals));
  for (i = point + 1; i < s.size(); ++i) FUZZ_CHECK(IsDigit(s[i]));
  const double back = std::strtod(s.c_str(), nullptr);
  FUZZ_CHECK(std::fabs(back - v) <= 0.5 * std::pow(10.0, -decimals) + std::fabs(v) * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t form = in.Byte();
  const std::uint32_t bits32 = in.U32();
  const std::uint64_t bits64 = (static_cast<std::uint64_t>(in.U32()) << 32) | in.U32();
  const int decimals = 1 + in.Byte() % 9;
  const std::string text = in.Rest();

  CheckIntegerText(text);
  CheckIntegerRoundTrip(static_cast<int>(bits32), form);
  CheckFloatText(text);
  double v;
  static_assert(sizeof v == sizeof bits64);
  __builtin_memcpy(&v, &bits64, sizeof v);
  CheckFloatRoundTrip(v);
  CheckFormatFixed(v, decimals);
  double fromText = 0;
  if (TryStrToFloat(text, fromText)) CheckFormatFixed(fromText, decimals);
  return 0;
}
