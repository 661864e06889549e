// Shared pieces of the fuzz harnesses: an invariant check that stops the
// run, and a reader that cuts the fuzzer's bytes into typed values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A broken invariant must stop libFuzzer (and the replay run) with the
// failing input saved, so it traps instead of throwing.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      __builtin_trap();                                                                 \
    }                                                                                   \
  } while (0)

// Consumes the input from the front; once exhausted every read gives zeros
// or empty text, so a harness never has to check the length itself.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : Data_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return Pos_ >= Data_.size(); }
  std::size_t Remaining() const { return Data_.size() - Pos_; }

  std::uint8_t Byte() { return Empty() ? 0 : static_cast<std::uint8_t>(Data_[Pos_++]); }
  bool Bool() { return (Byte() & 1) != 0; }
  std::uint16_t U16() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | (Byte() << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  // Up to maxLen bytes.
  std::string Bytes(std::size_t maxLen) {
    const std::size_t n = std::min(maxLen, Remaining());
    std::string s(Data_.substr(Pos_, n));
    Pos_ += n;
    return s;
  }
  // A length-prefixed piece of at most maxLen bytes.
  std::string Piece(std::size_t maxLen) { return Bytes(Byte() % (maxLen + 1)); }
  std::string Rest() { return Bytes(Remaining()); }

 private:
  std::string_view Data_;
  std::size_t Pos_ = 0;
};
