// Turning a fuzzer's raw bytes into the text forms the parsers take.
#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace fuzz {

inline std::string_view BytesAsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The bytes read as UTF-8 (bad sequences become U+FFFD), the way text reaches the runtime.
inline std::u16string BytesAsUtf16(const uint8_t* data, size_t size) {
  return automation::Utf16FromUtf8(BytesAsText(data, size));
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_INPUT_H_
