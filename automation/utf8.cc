#include "automation/utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace automation {

Utf8Sequence DecodeUtf8Sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t length;
  char32_t code;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacementCharacter, 1, false};  // a stray continuation or a never-valid lead
  }
  // Continuation bytes are taken while they are there; a sequence cut short is replaced as a
  // whole and reading resumes at the byte that broke it.
  size_t taken = 1;
  while (taken < length && taken < text.size() && (byte(taken) & 0xC0) == 0x80) {
    code = (code << 6) | (byte(taken) & 0x3F);
    ++taken;
  }
  if (taken < length || code < minimum || code > 0x10FFFF || IsHighSurrogate(code) ||
      IsLowSurrogate(code)) {
    return {kReplacementCharacter, taken, false};
  }
  return {code, length, true};
}

namespace {

// Writes `code_point` (at most U+10FFFF, no surrogate) as one or two units at `at`; gives the
// place after them.
char16_t* PutUtf16(char16_t* at, char32_t code_point) {
  if (code_point < 0x10000) {
    *at++ = static_cast<char16_t>(code_point);
  } else {
    code_point -= 0x10000;
    *at++ = static_cast<char16_t>(0xD800 + (code_point >> 10));
    *at++ = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
  return at;
}

// Copies the ASCII bytes at the start of `bytes` to `units`, a unit for a byte, a block of 16 or
// 8 at a time; gives how many it copied. It stops at the first block that holds a byte at or
// above 0x80, and before the bytes of a text shorter than 8: the caller's loop goes on from
// there. (Every text read from a database goes through here, and most are ASCII.)
size_t WidenAsciiBlocks(const char* bytes, size_t size, char16_t* units) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(block) != 0) return i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8), _mm_unpackhi_epi8(block, zero));
  }
  const auto eight_at = [&](size_t at) {
    const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
    if (_mm_movemask_epi8(block) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + at), _mm_unpacklo_epi8(block, zero));
    return true;
  };
  if (i + 8 <= size) {
    if (!eight_at(i)) return i;
    i += 8;
  }
  // The last few bytes as the block that ends with them, overlapping units already written
  // with the same values.
  if (i < size && size >= 8 && eight_at(size - 8)) return size;
#else
  (void)bytes, (void)size, (void)units;
#endif
  return i;
}

}  // namespace

void AppendUtf16(std::u16string& out, char32_t code_point) {
  char16_t units[2];
  out.append(units, static_cast<size_t>(PutUtf16(units, code_point) - units));
}

void AssignUtf16FromUtf8(std::u16string& out, std::string_view utf8) {
  // A text never has more UTF-16 units than UTF-8 bytes (a sequence of n bytes gives at most n
  // units, a replacement stands for at least one byte), so the units are written straight into
  // `out`'s own storage, sized for the bytes, and the length set at the end: no allocation once
  // `out` has held a text as long, and no temporary string.
  out.resize(utf8.size());
  char16_t* const first = out.data();
  size_t i = WidenAsciiBlocks(utf8.data(), utf8.size(), first);
  char16_t* unit = first + i;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {  // the common case, without the call
      *unit++ = static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = DecodeUtf8Sequence(utf8.substr(i));
    unit = PutUtf16(unit, sequence.code_point);
    i += sequence.length;
  }
  out.resize(static_cast<size_t>(unit - first));
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  AssignUtf16FromUtf8(out, utf8);
  return out;
}

void AssignUtf8FromUtf16(std::string& out, std::u16string_view utf16) {
  // Most texts are ASCII from end to end: that part is copied in one pass, byte for unit.
  const size_t n = utf16.size();
  size_t ascii = 0;
  while (ascii < n && utf16[ascii] < 0x80) ++ascii;
  out.resize(ascii);
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(utf16[i]);
  if (ascii == n) return;
  out.reserve(n + 8);
  for (size_t i = ascii; i < n; ++i) {
    char32_t code = utf16[i];
    if (IsHighSurrogate(code) && i + 1 < n && IsLowSurrogate(utf16[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(code) || IsLowSurrogate(code)) {
      code = kReplacementCharacter;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  AssignUtf8FromUtf16(out, utf16);
  return out;
}

size_t FindUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace automation
