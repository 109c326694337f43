// BSTR strings and byte arrays.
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

}  // namespace automation
