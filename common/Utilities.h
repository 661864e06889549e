// Shared text utilities of both programs: field splitting and the number
// conversions that must not depend on the process locale.
#pragma once

#include <bitset>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A set over the 256 codes of 8-bit text.
using CharSet = std::bitset<256>;

CharSet MakeCharSet(std::string_view chars);

// Splits Text at the characters of Delimiters into Fields (at least one
// slot) and returns the number of fields stored; every slot past them is
// emptied. With mergeDelimiters a run of delimiters counts as one and
// leading delimiters are skipped.
int SplitFields(std::string_view text, std::span<std::string> fields, const CharSet& delimiters,
                bool mergeDelimiters);

// Whole-number conversion: leading blanks, one sign, decimal digits or a
// "$"/"0x" hexadecimal number, within 32 bits; anything else (a trailing
// blank included) gives def.
int StrToIntDef(std::string_view text, int def);

// Decimal floating-point number with "." as separator whatever the locale:
// optional blanks around it, optional sign, digits with at most one point,
// optional exponent. False for anything else, and for a value out of range.
bool TryStrToFloat(std::string_view text, long double& value);
bool TryStrToFloat(std::string_view text, double& value);

// value with exactly `decimals` digits after a "." (rounded to nearest),
// at least one before it, and a leading "-" when negative.
std::string FormatFixed(long double value, int decimals);
std::string FormatFixed(double value, int decimals);
// value rounded to `decimals` digits after the point, as a number: what a
// JSON writer then prints without a tail of binary noise.
double Rounded(double value, int decimals);

// value in decimal with at least two digits: 7 gives "07", 123 "123".
std::string TwoDigits(int value);

// A line without its line end: the carriage returns and line feeds that
// end it, in any order (some receivers end their lines LF CR).
std::string_view WithoutLineEnd(std::string_view line);
// True when text holds a control byte (below 0x20, or DEL): a line with
// one inside was damaged on the way.
bool HasControlByte(std::string_view text);

// The items of a comma-separated list ("a, b,,c" gives a, b and c), each
// without the blanks around it; empty items are left out.
std::vector<std::string> CommaSeparated(std::string_view text);

}  // namespace common
