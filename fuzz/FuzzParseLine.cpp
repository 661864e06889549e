// The display's presentation of any line in both coordinate renderings,
// and the two renderings alone with values far beyond any coordinate.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "common/Utilities.h"
#include "display/PosiviewPresentation.h"

using namespace common;
using namespace posiview;

namespace {

// "E  8.35446°": letter, blanks, the number with five decimals, degree sign.
void CheckDecimalRendering(const std::string& field, const std::string& out) {
  FUZZ_CHECK(out.size() >= 4 && out.back() == kDegreeSign);
  FUZZ_CHECK(!field.empty() && out[0] == field[0] && out[1] == ' ');
  const std::string number = out.substr(2, out.size() - 3);
  const std::size_t point = number.find('.');
  FUZZ_CHECK(point != std::string::npos && number.size() - point == 6);
  double value = 0;
  if (!TryStrToFloat(field.substr(1), value)) value = 0;
  const double shown = std::strtod(number.c_str(), nullptr);
  FUZZ_CHECK(std::fabs(shown - value) <= 0.5e-5 + std::fabs(value) * 1e-15);
}

// "E 08°21'16\"": letter, blank, then degrees, minutes and seconds.
void CheckDmsRendering(const std::string& field, const std::string& out) {
  FUZZ_CHECK(out.size() >= 4 && out.back() == '"');
  FUZZ_CHECK(!field.empty() && out[0] == field[0] && out[1] == ' ');
  FUZZ_CHECK(out.find(kDegreeSign) != std::string::npos);
  double value = 0;
  if (!TryStrToFloat(field.substr(1), value)) value = 0;
  // Where the whole degrees are exact, the text starts with them.
  if (std::fabs(value) < 1e15) {
    const long long degrees = static_cast<long long>(std::trunc(value));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.2lld%c", degrees, kDegreeSign);
    FUZZ_CHECK(out.compare(2, std::strlen(expected), expected) == 0);
  }
}

void CheckView(const PosiviewView& v, const PosiviewView& before, std::string_view line) {
  FUZZ_CHECK(v.NumSats >= 0 && v.NumSats <= kMaxSatellitePosition);
  const int code = StrToIntDef(line.substr(0, 3), 0);
  const bool status = (code >= 200 && code <= 210) || code == 290;
  if (status) {
    // Fields come from a merged split: never a comma inside.
    for (const std::string* s : {&v.Utc, &v.Speed, &v.Hdop})
      FUZZ_CHECK(s->find(',') == std::string::npos);
    return;
  }
  FUZZ_CHECK(v.Hdop == before.Hdop);
  FUZZ_CHECK(v.NumSats == 0);
  if (code == 250 || code == 501) {
    FUZZ_CHECK(v.PosE == (code == 250 ? "Timeout" : "No data"));
    FUZZ_CHECK(v.Utc.empty() && v.Speed.empty() && v.PosN.empty());
  } else {
    FUZZ_CHECK(v.Utc == "000000" && v.Speed == "0");
    FUZZ_CHECK(v.PosE == kCoordinatePlaceholder && v.PosN == kCoordinatePlaceholder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  PosiviewPresentation presentation;
  presentation.ShowDecimal = in.Byte();

  // A coordinate field: a letter and a number of any size.
  const std::string field = in.Piece(40);
  if (!field.empty()) {
    CheckDecimalRendering(field, FormatDecimalDeg(field));
    CheckDmsRendering(field, FormatDegMinSec(field));
  }

  while (!in.Empty()) {
    if (in.Byte() & 1) presentation.FlipFormat();
    const std::string line = in.Piece(200);
    const PosiviewView before = presentation.View();
    presentation.ParseLine(line);
    CheckView(presentation.View(), before, line);
  }
  return 0;
}
