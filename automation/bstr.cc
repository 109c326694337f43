// BSTR strings, byte arrays and the UTF-8 / UTF-16 conversions.
#include <cstdlib>
#include <cstring>
#include <new>

#include "automation/variant.h"

namespace automation {

namespace {

// The byte length sits in the four bytes before the first character.
uint32_t* LengthPrefix(const char16_t* text) {
  return reinterpret_cast<uint32_t*>(const_cast<char16_t*>(text)) - 1;
}

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

BSTR SysAllocString(std::u16string_view text) {
  // Byte length, prefix and terminator must all fit the 32-bit prefix.
  if (text.size() > (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t))
    throw std::bad_alloc();
  const size_t bytes = text.size() * sizeof(char16_t);
  void* block = std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t));
  if (block == nullptr) throw std::bad_alloc();
  auto* prefix = static_cast<uint32_t*>(block);
  *prefix = static_cast<uint32_t>(bytes);
  auto* chars = reinterpret_cast<char16_t*>(prefix + 1);
  if (bytes != 0) std::memcpy(chars, text.data(), bytes);
  chars[text.size()] = 0;
  return chars;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(LengthPrefix(text));
}

uint32_t SysStringLen(const char16_t* text) {
  return text == nullptr ? 0 : *LengthPrefix(text) / sizeof(char16_t);
}

std::u16string_view BstrView(const char16_t* text) {
  if (text == nullptr) return {};
  return std::u16string_view(text, SysStringLen(text));
}

SAFEARRAY* SafeArrayCreateBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > UINT32_MAX - sizeof(SAFEARRAY)) throw std::bad_alloc();
  // One block: the descriptor followed by the bytes, so one free releases both.
  void* block = std::malloc(sizeof(SAFEARRAY) + bytes.size());
  if (block == nullptr) throw std::bad_alloc();
  auto* array = static_cast<SAFEARRAY*>(block);
  array->count = static_cast<uint32_t>(bytes.size());
  array->data = reinterpret_cast<uint8_t*>(array + 1);
  if (!bytes.empty()) std::memcpy(array->data, bytes.data(), bytes.size());
  return array;
}

void SafeArrayDestroy(SAFEARRAY* array) {
  std::free(array);
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    int length;
    char32_t code;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      out += kReplacement;  // a stray continuation byte or a lead byte that is never valid
      ++i;
      continue;
    }
    // Take continuation bytes while they are there; a sequence cut short is replaced as a whole
    // and scanning resumes at the byte that broke it.
    int taken = 1;
    while (taken < length && i + taken < n &&
           (static_cast<uint8_t>(utf8[i + taken]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<uint8_t>(utf8[i + taken]) & 0x3F);
      ++taken;
    }
    i += taken;
    if (taken < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out += kReplacement;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t code = utf16[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;  // a surrogate without its partner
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
  return out;
}

}  // namespace automation
