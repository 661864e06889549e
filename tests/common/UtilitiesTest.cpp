/*
 * Checks the text helpers declared in common/Utilities.h: splitting into fields, parsing and
 * formatting numbers, and padding to two digits. Several tests are tables whose input text is
 * streamed into the failure message, so a failing row names itself. The split table runs as
 * parameterised cases, and a helper builds the name each row is listed under. The last test
 * changes the process-wide C and C++ locales and puts both back, because tests that run later in
 * the same process would otherwise inherit them.
 */
#include <cctype>
#include <clocale>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/Utilities.h"

using namespace common;

namespace {

struct SplitCase {
  std::string text;
  bool merge;
  std::size_t slots;
  // Checked apart from the fields because an empty stored field and an unused slot look the same:
  // ",,," stores 3 fields when kept and 0 when merged, yet all 16 slots read "" either way.
  int count;
  std::vector<std::string> fields;  // the stored fields; every other slot must be empty
};

// "a,,b" merged into 16 slots is "text_a_c_c_b_merged_16": runs of letters and
// digits stay, a comma is "c", any other byte "x".
std::string SplitCaseName(const SplitCase& c) {
  // GoogleTest takes letters, digits and underscores in a case name and needs the names in one
  // suite to differ. "a b" and "a*b" would both start "text_a_x_b", so two such rows must differ
  // in flag or slot count.
  std::string name = "text";
  bool inRun = false;
  for (const char ch : c.text) {
    // isalnum is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be, hence the cast.
    const bool alnum = std::isalnum(static_cast<unsigned char>(ch)) != 0;
    if (!alnum || !inRun) name += '_';
    name += alnum ? ch : ch == ',' ? 'c' : 'x';
    inRun = alnum;
  }
  return name + (c.merge ? "_merged_" : "_kept_") + std::to_string(c.slots);
}

class UtilitiesSplitFieldsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(UtilitiesSplitFieldsTest, StoresFieldsAndEmptiesTheRest) {
  const SplitCase& c = GetParam();
  // Slots start dirty: a call must never leave what they held before.
  std::vector<std::string> slots(c.slots, "stale");
  const int count = SplitFields(c.text, slots, MakeCharSet(","), c.merge);
  EXPECT_EQ(count, c.count) << "text: " << c.text;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::string expected = i < c.fields.size() ? c.fields[i] : "";
    EXPECT_EQ(slots[i], expected) << "text: " << c.text << " slot " << i;
  }
}

// A kept delimiter ends a field, so ",a" gives "" and "a", but "a," gives just "a" because nothing
// follows the last comma. Surplus fields are dropped, not joined to the last slot: "a,b,c" into 2
// slots returns 2 with "a" and "b".
INSTANTIATE_TEST_SUITE_P(
    Table, UtilitiesSplitFieldsTest,
    testing::Values(SplitCase{"", true, 16, 0, {}}, SplitCase{"", false, 16, 0, {}},
                    SplitCase{"a,b,c", true, 16, 3, {"a", "b", "c"}},
                    SplitCase{"a,b,c", false, 16, 3, {"a", "b", "c"}},
                    SplitCase{"a,,b", true, 16, 2, {"a", "b"}},
                    SplitCase{"a,,b", false, 16, 3, {"a", "", "b"}},
                    SplitCase{",a", true, 16, 1, {"a"}}, SplitCase{",a", false, 16, 2, {"", "a"}},
                    SplitCase{"a,", true, 16, 1, {"a"}}, SplitCase{"a,", false, 16, 1, {"a"}},
                    SplitCase{",,,", true, 16, 0, {}}, SplitCase{",,,", false, 16, 3, {"", "", ""}},
                    SplitCase{"a,b,c", true, 2, 2, {"a", "b"}},
                    SplitCase{"a,b,c", false, 2, 2, {"a", "b"}},
                    SplitCase{"a,,b,c", true, 2, 2, {"a", "b"}},
                    SplitCase{"x y,1*47", false, 16, 2, {"x y", "1*47"}},
                    SplitCase{"abc", false, 1, 1, {"abc"}}, SplitCase{"a,b", false, 1, 1, {"a"}}),
    [](const auto& param) { return SplitCaseName(param.param); });

TEST(UtilitiesSplitFieldsTest, DelimiterSetCoversAll256Codes) {
  std::vector<std::string> slots(4);
  // Built piece by piece so that the NUL becomes part of the string and "\xB0b" is not read as one
  // long hex escape. With a signed char, 0xB0 is negative, so the set must look it up as 176.
  const std::string text = std::string("a") + '\xB0' + "b" + '\0' + "c";
  EXPECT_EQ(SplitFields(text, slots, MakeCharSet(std::string(1, '\0') + "\xB0"), false), 3);
  EXPECT_EQ(slots[0], "a");
  EXPECT_EQ(slots[1], "b");
  EXPECT_EQ(slots[2], "c");
}

TEST(UtilitiesStrToIntDefTest, Table) {
  struct Case {
    const char* text;
    int expected;
  };
  // The default -99 is the result of no accepted row, so a rejection cannot pass for a value. Hex
  // may use all 32 bits and wraps, so "$FFFFFFFF" is -1, while decimal must fit an int. Leading
  // spaces pass, but a trailing space or a tab does not.
  const Case cases[] = {
      {"0", 0},
      {"123", 123},
      {"  42", 42},
      {"+7", 7},
      {"-3", -3},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$FF", 255},
      {"0x2580", 9600},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"08", 8},
      // Everything below is rejected and gives the default.
      {"", -99},
      {" ", -99},
      {"7 ", -99},
      {"2147483648", -99},
      {"-2147483649", -99},
      // Magnitudes beyond 32 bits, up to and past the 64-bit limits.
      {"-9223372036854775808", -99},
      {"9223372036854775808", -99},
      {"-9223372036854775807", -99},
      {"-18446744073709551615", -99},
      {"-18446744073709551616", -99},
      {"-0x8000000000000000", -99},
      {"$100000000", -99},
      {"12a", -99},
      {"1.5", -99},
      {"--1", -99},
      {"+-1", -99},
      {"- 1", -99},
      {"0x", -99},
      {"$", -99},
      {"abc", -99},
      {"\t1", -99},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToIntDef(c.text, -99), c.expected) << c.text;
}

TEST(UtilitiesTryStrToFloatTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Unlike StrToIntDef, spaces on both sides are accepted. The words and hex forms that strtod
  // would take, "inf", "nan" and "0x10", must fail.
  const Case cases[] = {
      {"4807.038", true, 4807.038},
      {"-4807.038", true, -4807.038},
      {"+1.5", true, 1.5},
      {"022.4", true, 22.4},
      {" 1.0 ", true, 1.0},
      {"5", true, 5},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"1e3", true, 1000},
      {"1.5E-2", true, 0.015},
      {"", false, 0},
      {"   ", false, 0},
      {"N", false, 0},
      {"1,5", false, 0},
      {"1.2.3", false, 0},
      {"1e", false, 0},
      {"e5", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x10", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"1e99999", false, 0},
      {"12*47", false, 0},
  };
  for (const Case& c : cases) {
    double d = -1;
    EXPECT_EQ(TryStrToFloat(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(d, c.value) << c.text;
    }
    long double ld = -1;
    EXPECT_EQ(TryStrToFloat(c.text, ld), c.ok) << c.text;
    if (c.ok) {
      // The expected value is a double, and doubles near 4807 lie about 9.1e-13 apart, so 1e-12
      // allows one step of rounding between the two types.
      EXPECT_NEAR(static_cast<double>(ld), c.value, 1e-12) << c.text;
    }
  }
}

TEST(UtilitiesFormatFixedTest, Table) {
  EXPECT_EQ(FormatFixed(48.1173L, 5), "48.11730");
  EXPECT_EQ(FormatFixed(0.0L, 5), "0.00000");
  EXPECT_EQ(FormatFixed(-48.1173L, 5), "-48.11730");
  EXPECT_EQ(FormatFixed(0.123456789, 5), "0.12346");
  // A negative value that rounds to zero loses its sign as well; "-0.00000" would be wrong.
  EXPECT_EQ(FormatFixed(-0.000001, 5), "0.00000");
  EXPECT_EQ(FormatFixed(123.0, 0), "123");
}

TEST(UtilitiesTwoDigitsTest, PadsToTwoDigitsAndCutsNothing) {
  // Time fields and the numbers of rotated logs (debug00.log ... debug100.log).
  const std::pair<int, const char*> cases[] = {{0, "00"}, {7, "07"}, {59, "59"}, {100, "100"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(TwoDigits(value), text) << value;
}

// A numpunct that writes and reads "," as the decimal separator.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(UtilitiesNumberConversionTest, ProcessLocaleChangesNothing) {
  // The locale object owns the new facet and deletes it with its last copy. The combined locale
  // has no name, so its effect on the C locale is up to the implementation, and setlocale is
  // called separately below.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const char* cLocale = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the text the pointer refers to.
  const std::string saved = cLocale ? cLocale : "C";
  const bool haveCommaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                               std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
  double d = 0;
  // These checks are EXPECT and not ASSERT, so a failure still reaches the two lines that restore
  // the locales.
  EXPECT_TRUE(TryStrToFloat("4807.038", d));
  EXPECT_DOUBLE_EQ(d, 4807.038);
  EXPECT_FALSE(TryStrToFloat("4807,038", d));
  EXPECT_EQ(FormatFixed(48.1173, 5), "48.11730");
  EXPECT_EQ(StrToIntDef("1234", 0), 1234);
  std::setlocale(LC_ALL, saved.c_str());
  std::locale::global(previous);
  if (!haveCommaLocale) GTEST_LOG_(INFO) << "no comma locale installed; C++ global locale only";
}

}  // namespace
