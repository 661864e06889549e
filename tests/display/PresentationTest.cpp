/*
 * Checks how the lines of a beacon become the text on the display. The two coordinate formatters
 * are called directly with raw fields, and whole lines go through ParseLine, after which the
 * resulting View is compared. Expected coordinates spell the degree sign as '@', which Deg
 * replaces just before the comparison. A presentation carries state from line to line, so the
 * ParseLine tests build a new one for each case and choose what it has seen before.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "display/PosiviewPresentation.h"

using namespace posiview;

namespace {

// The degree sign is the Latin-1 byte 0xB0.
std::string Deg(std::string text) {
  // A literal \xB0 in front of digits, as in 08°21, would be read on as one longer hex escape, so
  // the tables write '@' instead. The text is passed by value, so the caller's string stays as it
  // was.
  for (char& c : text)
    if (c == '@') c = kDegreeSign;
  return text;
}

struct CoordinateCase {
  const char* Field;
  const char* Decimal;
  const char* DegMinSec;
};

TEST(PresentationCoordinatesTest, BothFormats) {
  // Traced for E8.35446: 0.35446 * 60 = 21.2676 gives 21', and 0.2676 * 60 = 16.056 gives 16". The
  // decimal form rounds while the other truncates, so 9.999999 shows as 10.00000 in one and 09
  // 59'59 in the other. A value below 10, negative ones included, has a second space after the
  // letter; 9.999999 keeps it although it prints as 10.00000.
  const CoordinateCase cases[] = {
      {"E8.35446", "E  8.35446@", "E 08@21'16\""},
      {"N49.03161", "N 49.03161@", "N 49@01'53\""},
      {"W123.5", "W 123.50000@", "W 123@30'00\""},
      {"N49.5", "N 49.50000@", "N 49@30'00\""},
      {"S0.0", "S  0.00000@", "S 00@00'00\""},
      {"N10", "N 10.00000@", "N 10@00'00\""},
      // 48.05 is a hair below itself as a double: truncation shows 59 s.
      {"N48.05", "N 48.05000@", "N 48@02'59\""},
      {"Exyz", "E  0.00000@", "E 00@00'00\""},
      {"W-5.5", "W  -5.50000@", "W -05@-30'00\""},
      // A negative value whose degrees are zero prints no "-0".
      {"W-0.5", "W  -0.50000@", "W 00@-30'00\""},
      {"E9.999999", "E  10.00000@", "E 09@59'59\""},
      {"N", "N  0.00000@", "N 00@00'00\""},
      // Degrees beyond any 64-bit integer still show all their digits.
      {"E1e20", "E 100000000000000000000.00000@", "E 100000000000000000000@00'00\""},
      {"E-1e20", "E  -100000000000000000000.00000@", "E -100000000000000000000@00'00\""},
      {"", "- --.-----", "- --.-----"},
  };
  for (const CoordinateCase& c : cases) {
    SCOPED_TRACE(c.Field);
    EXPECT_EQ(FormatDecimalDeg(c.Field), Deg(c.Decimal));
    EXPECT_EQ(FormatDegMinSec(c.Field), Deg(c.DegMinSec));
  }
}

TEST(PresentationCoordinatesTest, DoesNotDependOnTheLocale) {
  // With a null locale setlocale only asks. A later call may overwrite the string it returns,
  // hence the copy.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  // The French locale is tried only if the German one is missing. A failed call changes nothing,
  // so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // EXPECT, not ASSERT: a failure must still reach the line that restores the locale for the tests
  // that follow.
  EXPECT_EQ(FormatDecimalDeg("E8.35446"), Deg("E  8.35446@"));
  std::setlocale(LC_ALL, saved.c_str());
}

// The view after a line that is no known presentation. The HDOP is the one left by the status line
// before it.
const PosiviewView kPlaceholders{"000000", "- --.-----", "- --.-----", "0", "1.2", 0};

struct LineCase {
  const char* Line;
  PosiviewView Expected;
};

// Each line follows the worked status line, so HDOP "1.2" shows which
// presentations leave it alone.
TEST(PresentationParseLineTest, PresentationByCode) {
  const std::string e = Deg("E  8.35446@");
  const std::string n = Deg("N 49.03161@");
  // Codes such as 211, 249, 251, 289, 291, 500 and 502 lie next to handled ones, so matching a
  // range instead of the exact code would fail here.
  const LineCase cases[] = {
      {"200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42", {"123519", e, n, "0", "1.2", 7}},
      {"210,123519,E8.35446,N49.03161,0,2,139.0,1.2,*42", {"123519", e, n, "0", "1.2", 2}},
      {"290,140509 ,E8.35446,N49.03161,0,7,139,3.1,*42", {"140509 ", e, n, "0", "3.1", 7}},
      // Merged commas move HDOP's neighbour up: "*42" lands in the HDOP slot.
      {"200,123519,E8.35446,N49.03161,0,7,,1.2,*42", {"123519", e, n, "0", "*42", 7}},
      {"250,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42", {"", "Timeout", "", "", "1.2", 0}},
      {"501,000000,,,-1,0,,,*42", {"", "No data", "", "", "1.2", 0}},
      {"101 Posicast " POSICAST_VERSION "   ready.", kPlaceholders},
      {"150 Maximum number of connections reached. Goodbye.", kPlaceholders},
      {"199 Posicast " POSICAST_VERSION "   closing. Good bye.", kPlaceholders},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r", kPlaceholders},
      {"", kPlaceholders},
      {"20", kPlaceholders},
      {"211,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42", kPlaceholders},
      {"249,x", kPlaceholders},
      {"251,x", kPlaceholders},
      {"289,x", kPlaceholders},
      {"291,x", kPlaceholders},
      {"500,x", kPlaceholders},
      {"502,x", kPlaceholders},
      // Too few fields: no hemisphere letter to render.
      {"200,123519,E8.35446", {"123519", e, "- --.-----", "", "", 0}},
      {"200", {"", "- --.-----", "- --.-----", "", "", 0}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    PosiviewPresentation presentation;
    // Fills every slot first, so that a value left over from this line can be told from one the
    // second line wrote.
    presentation.ParseLine("200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42");
    presentation.ParseLine(c.Line);
    EXPECT_EQ(presentation.View(), c.Expected);
  }
}

TEST(PresentationParseLineTest, SatelliteCountClampedIntoTheBar) {
  // Numbers outside 0 to 10 go to the nearer end, 12 to 10 and -3 to 0. Text that does not convert
  // as a whole gives 0: "7 " has a trailing space, and 99999999999 does not fit 32 bits, so it
  // gives 0 and not 10.
  const struct {
    const char* Sats;
    int Position;
  } cases[] = {{"7", 7},   {"10", 10}, {"12", 10}, {"-3", 0},
               {"abc", 0}, {"7 ", 0},  {"0x7", 7}, {"99999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sats);
    PosiviewPresentation presentation;
    presentation.ParseLine(std::string("200,1,E1,N1,0,") + c.Sats + ",1,1,*42");
    EXPECT_EQ(presentation.View().NumSats, c.Position);
  }
}

TEST(PresentationParseLineTest, FlipTakesEffectWithTheNextStatusLine) {
  const char* line = "200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42";
  PosiviewPresentation presentation;
  EXPECT_EQ(presentation.ShowDecimal, 1);
  presentation.ParseLine(line);
  presentation.FlipFormat();
  // The view holds finished text, so the flip alone leaves the old format standing until another
  // line is parsed.
  EXPECT_EQ(presentation.View().PosE, Deg("E  8.35446@"));
  presentation.ParseLine(line);
  EXPECT_EQ(presentation.View().PosE, Deg("E 08@21'16\""));
  EXPECT_EQ(presentation.View().PosN, Deg("N 49@01'53\""));
  presentation.FlipFormat();
  presentation.ParseLine(line);
  EXPECT_EQ(presentation.View().PosE, Deg("E  8.35446@"));
}

}  // namespace
