// What the display makes of one beacon line: the texts of the labels and
// the satellite bar position. Texts are 8-bit, the degree sign the byte
// 0xB0; the window turns them into label text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace posiview {

inline constexpr char kDegreeSign = '\xB0';
inline constexpr std::string_view kCoordinatePlaceholder = "- --.-----";
inline constexpr int kMaxSatellitePosition = 10;

// The label texts and bar position as the last lines left them.
struct PosiviewView {
  std::string Utc = "000000";
  std::string PosE = "- --.--";
  std::string PosN = "- --.--";
  std::string Speed = "0";
  std::string Hdop = "0";
  int NumSats = 0;  // already clamped into the bar's range

  bool operator==(const PosiviewView&) const = default;
};

// "E8.35446" -> "E  8.35446°"
std::string FormatDecimalDeg(std::string_view field);
// "E8.35446" -> "E 08°21'16\""; truncates, never rounds.
std::string FormatDegMinSec(std::string_view field);

class PosiviewPresentation {
 public:
  // Non-zero: decimal degrees; zero: degrees, minutes and seconds.
  std::uint8_t ShowDecimal = 1;

  // Takes effect from the next status line; nothing is redrawn.
  void FlipFormat() { ShowDecimal ^= 1; }

  // One line without its CR LF; never fails, whatever the line holds.
  void ParseLine(std::string_view line);

  const PosiviewView& View() const { return View_; }

 private:
  std::string RenderCoordinate(std::string_view field) const;

  PosiviewView View_;
};

}  // namespace posiview
