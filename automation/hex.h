// Hexadecimal digits: the one reading of a hex digit and the one writing of a value in hex, for
// GUIDs, HRESULTs, the escapes and bytes of stored text, and the like. Header only; constexpr
// where it can be.
#ifndef AUTOMATION_HEX_H_
#define AUTOMATION_HEX_H_

#include <cstdint>
#include <string>

namespace automation {

// The value of the hex digit `c` (0-9, a-f, A-F), or -1 when `c` is none.
template <class Char>
constexpr int HexDigitValue(Char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

enum class HexLetters { kCapital, kSmall };

// Appends the low `digits` hex digits of `value`, leading zeros included.
inline void AppendHex(std::string& out, uint64_t value, int digits,
                      HexLetters letters = HexLetters::kCapital) {
  const char* digit_set = letters == HexLetters::kCapital ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += digit_set[(value >> shift) & 0xF];
}

}  // namespace automation

#endif  // AUTOMATION_HEX_H_
