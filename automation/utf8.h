// The one conversion between UTF-16 (a String's units) and UTF-8 (files, the database, file
// names, messages). A String may hold a surrogate without its partner; it has no UTF-8 form and
// becomes U+FFFD, and nothing else changes. UTF-8 that is not well formed is either replaced
// (Utf16FromUtf8) or found and refused by a caller that reads a file of its own format
// (DecodeUtf8Sequence). Pure functions; safe for concurrent use.
#ifndef AUTOMATION_UTF8_H_
#define AUTOMATION_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace automation {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One UTF-8 sequence at the start of `text`. `well_formed` is false for a stray continuation
// byte, a lead byte that never starts a sequence, a sequence cut short, an overlong form, an
// encoded surrogate or a value beyond U+10FFFF; `code_point` is then U+FFFD and `length` the
// bytes that the replacement stands for (at least 1). Precondition: `text` is not empty.
struct Utf8Sequence {
  char32_t code_point;
  size_t length;
  bool well_formed;
};
Utf8Sequence DecodeUtf8Sequence(std::string_view text);

// Appends `code_point` (at most U+10FFFF, no surrogate) as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, char32_t code_point);

// Every ill-formed sequence becomes U+FFFD. Never fails.
std::u16string Utf16FromUtf8(std::string_view utf8);
// The same into `out`, replacing what it held and reusing its storage (a loop that reads many
// texts into one string allocates only when a text is longer than any before it).
void AssignUtf16FromUtf8(std::u16string& out, std::string_view utf8);
// Every unpaired surrogate becomes U+FFFD (EF BF BD). Never fails.
std::string Utf8FromUtf16(std::u16string_view utf16);
// The same into `out`, replacing what it held and reusing its storage.
void AssignUtf8FromUtf16(std::string& out, std::u16string_view utf16);

// The index of the first surrogate without its partner, or npos when every surrogate is paired
// (such a text converts to UTF-8 and back unchanged).
size_t FindUnpairedSurrogate(std::u16string_view text);

}  // namespace automation

#endif  // AUTOMATION_UTF8_H_
