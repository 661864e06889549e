// SplitFields over any text, slot count and delimiter set, in both modes.
// The result is checked against the plain meaning of a split: the pieces
// between delimiters, in order, cut at the slot count.
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/Utilities.h"

using namespace common;

namespace {

// Every piece between delimiters; with merging, only the non-empty ones.
std::vector<std::string> Pieces(const std::string& text, const CharSet& delims, bool merge) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (delims.test(static_cast<unsigned char>(c)))
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  // A delimiter at the very end ends a field but opens none.
  if (pieces.back().empty()) pieces.pop_back();
  if (merge) std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t slots = 1 + in.Byte() % 40;
  const bool merge = in.Bool();
  const std::string delimChars = in.Piece(8);
  const std::string text = in.Rest();
  const CharSet delims = MakeCharSet(delimChars);

  // Stale contents must never survive a call.
  std::vector<std::string> fields(slots, "stale");
  const int n = SplitFields(text, std::span<std::string>(fields), delims, merge);

  FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= slots);
  for (std::size_t i = static_cast<std::size_t>(n); i < slots; ++i) FUZZ_CHECK(fields[i].empty());
  for (int i = 0; i < n; ++i) {
    for (const char c : fields[static_cast<std::size_t>(i)])
      FUZZ_CHECK(!delims.test(static_cast<unsigned char>(c)));
    if (merge) FUZZ_CHECK(!fields[static_cast<std::size_t>(i)].empty());
  }

  const std::vector<std::string> expected = Pieces(text, delims, merge);
  FUZZ_CHECK(static_cast<std::size_t>(n) == std::min(expected.size(), slots));
  for (int i = 0; i < n; ++i)
    FUZZ_CHECK(fields[static_cast<std::size_t>(i)] == expected[static_cast<std::size_t>(i)]);
  return 0;
}
