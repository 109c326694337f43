/*
 * Converts GUIDs to and from their dashed text. Both directions treat the text as big-endian, most
 * significant digit first, whatever the machine's byte order.
 */
#include "automation/guid.h"

#include "automation/hex.h"

namespace automation {

std::string GuidToString(const GUID& guid) {
  std::string out;
  // 32 digits, 4 dashes and 2 braces.
  out.reserve(38);
  out += '{';
  AppendHex(out, guid.data1, 8);
  out += '-';
  AppendHex(out, guid.data2, 4);
  out += '-';
  AppendHex(out, guid.data3, 4);
  out += '-';
  AppendHex(out, guid.data4[0], 2);
  AppendHex(out, guid.data4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i) AppendHex(out, guid.data4[i], 2);
  out += '}';
  return out;
}

std::optional<GUID> GuidFromString(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // The 32 hex digits in order, with dashes exactly at positions 8, 13, 18 and 23.
  uint8_t bytes[16];
  // Counts digits, not dashes. An even one assigns the high half of a byte, an odd one adds the
  // low half: "6B" gives 0x60, then 0x6B.
  int nibble = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = HexDigitValue(text[i]);
    if (value < 0) return std::nullopt;
    if (nibble % 2 == 0)
      bytes[nibble / 2] = static_cast<uint8_t>(value << 4);
    else
      bytes[nibble / 2] |= static_cast<uint8_t>(value);
    ++nibble;
  }
  GUID guid;
  // Shifts rather than a memory copy keep this independent of byte order: 6B 29 FC 40 becomes
  // 0x6B29FC40.
  guid.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace automation
