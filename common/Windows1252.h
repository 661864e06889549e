// The 8-bit text of both programs (beacon lines, receiver fields, the
// degree sign 0xB0) is Windows-1252, as the labels' text must show it.
#pragma once

#include <string>
#include <string_view>

namespace common {

// UTF-16 of 8-bit Windows-1252 text. The five codes that set leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, so that no byte
// turns into an invisible control character.
std::u16string Windows1252ToUtf16(std::string_view text);

}  // namespace common
