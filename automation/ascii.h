// ASCII case: the one folding for every name that matches without regard to case (ProgIDs,
// member, column, property and widget names, the keywords of stored files and of date text).
// Only A-Z and a-z fold; every other unit compares exactly, whatever the process's locale, so a
// stored form reads the same on every machine and a name never matches through a locale's
// rules. Header only; constexpr where it can be.
#ifndef AUTOMATION_ASCII_H_
#define AUTOMATION_ASCII_H_

#include <string>
#include <string_view>

namespace automation {

template <class Char>
constexpr Char AsciiLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}
template <class Char>
constexpr Char AsciiUpper(Char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

// The classes of the characters that numbers, dates, names and stored values are read by: ASCII
// only, whatever the locale. A blank is a space or a tab.
template <class Char>
constexpr bool IsAsciiDigit(Char c) {
  return c >= '0' && c <= '9';
}
template <class Char>
constexpr bool IsAsciiLetter(Char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
template <class Char>
constexpr bool IsAsciiBlank(Char c) {
  return c == ' ' || c == '\t';
}

namespace ascii_detail {

template <class Char>
constexpr bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Most units are the same as given; only those that differ are folded.
    if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

template <class Char>
std::basic_string<Char> Lowered(std::basic_string_view<Char> text) {
  std::basic_string<Char> lowered(text);
  for (Char& c : lowered) c = AsciiLower(c);
  return lowered;
}
template <class Char>
std::basic_string<Char> Uppered(std::basic_string_view<Char> text) {
  std::basic_string<Char> uppered(text);
  for (Char& c : uppered) c = AsciiUpper(c);
  return uppered;
}

}  // namespace ascii_detail

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return ascii_detail::EqualsIgnoringCase(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return ascii_detail::EqualsIgnoringCase(a, b);
}

// `text` with its ASCII capitals made small: equal for texts that EqualsIgnoringAsciiCase
// matches, so a lowered text serves as a key.
inline std::string AsciiLowered(std::string_view text) {
  return ascii_detail::Lowered(text);
}
inline std::u16string AsciiLowered(std::u16string_view text) {
  return ascii_detail::Lowered(text);
}
// `text` with its small ASCII letters made capitals.
inline std::string AsciiUppered(std::string_view text) {
  return ascii_detail::Uppered(text);
}
inline std::u16string AsciiUppered(std::u16string_view text) {
  return ascii_detail::Uppered(text);
}

}  // namespace automation

#endif  // AUTOMATION_ASCII_H_
