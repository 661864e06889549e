#include "display/PosiviewPresentation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "common/Utilities.h"

namespace posiview {

using namespace common;

namespace {

struct Coordinate {
  char Letter;
  double Value;
};

Coordinate SplitCoordinate(std::string_view field) {
  double value = 0;
  if (!TryStrToFloat(field.substr(1), value)) value = 0;
  return {field.front(), value};
}

// A whole number held in a double, as all of its digits: the degrees of a
// value far beyond any coordinate may not fit a 64-bit integer. At least
// two digits, a minus sign in front of them when negative.
std::string WholeNumberText(double whole) {
  std::array<char, 400> buffer{};
  const double magnitude = std::fabs(whole);
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::fixed, 0);
  std::string digits(buffer.data(), result.ptr);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return whole < 0 ? "-" + digits : digits;
}

}  // namespace

std::string FormatDecimalDeg(std::string_view field) {
  if (field.empty()) return std::string(kCoordinatePlaceholder);
  const Coordinate c = SplitCoordinate(field);
  std::string text(1, c.Letter);
  if (c.Value < 10) text += ' ';
  text += ' ';
  text += FormatFixed(c.Value, 5);
  text += kDegreeSign;
  return text;
}

std::string FormatDegMinSec(std::string_view field) {
  if (field.empty()) return std::string(kCoordinatePlaceholder);
  const Coordinate c = SplitCoordinate(field);
  // Adding 0.0 turns a negative zero (from -0.5) into a plain zero.
  const double degrees = std::trunc(c.Value) + 0.0;
  const double fraction = c.Value - degrees;
  const double minutes = std::trunc(fraction * 60) + 0.0;
  const double seconds = std::fmod(std::trunc(fraction * 3600), 60.0) + 0.0;
  std::string text(1, c.Letter);
  text += ' ';
  text += WholeNumberText(degrees);
  text += kDegreeSign;
  text += WholeNumberText(minutes);
  text += '\'';
  text += WholeNumberText(seconds);
  text += '"';
  return text;
}

std::string PosiviewPresentation::RenderCoordinate(std::string_view field) const {
  return ShowDecimal != 0 ? FormatDecimalDeg(field) : FormatDegMinSec(field);
}

// 200,123519,E8.35446,N49.03161,0,7,139.0,1.2,*42
void PosiviewPresentation::ParseLine(std::string_view line) {
  const int code = StrToIntDef(line.substr(0, 3), 0);
  if ((code >= 200 && code <= 210) || code == 290) {
    // Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP; the closing "*42" falls off.
    std::array<std::string, 8> fields;
    SplitFields(line, fields, MakeCharSet(","), true);
    View_.Utc = fields[1];
    View_.PosE = RenderCoordinate(fields[2]);
    View_.PosN = RenderCoordinate(fields[3]);
    View_.Speed = fields[4];
    View_.Hdop = fields[7];
    View_.NumSats = std::clamp(StrToIntDef(fields[5], 0), 0, kMaxSatellitePosition);
  } else if (code == 250 || code == 501) {
    View_.Utc.clear();
    View_.Speed.clear();
    View_.PosE = code == 250 ? "Timeout" : "No data";
    View_.PosN.clear();
    View_.NumSats = 0;
  } else {
    View_.Utc = "000000";
    View_.Speed = "0";
    View_.PosE = kCoordinatePlaceholder;
    View_.PosN = kCoordinatePlaceholder;
    View_.NumSats = 0;
  }
}

}  // namespace posiview
