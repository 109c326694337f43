// Texts with surrogates, paired and unpaired, at the start, in the middle and at the end, with
// what each becomes through UTF-8: every unpaired surrogate U+FFFD, nothing else changed. One
// table for every test of a place where a String reaches UTF-8 (the conversion, the database,
// stored property sets).
#ifndef AUTOMATION_TESTING_LONE_SURROGATES_H_
#define AUTOMATION_TESTING_LONE_SURROGATES_H_

#include <string>
#include <string_view>
#include <vector>

#include "automation/utf8.h"

namespace automation::testing {

struct SurrogateText {
  const char* label;
  std::u16string text;
  std::u16string through_utf8;  // what reads back from the UTF-8 form
};

inline std::vector<SurrogateText> SurrogateTexts() {
  const char16_t high = 0xD83D;  // with low, U+1F600
  const char16_t low = 0xDE00;
  const std::u16string fffd(1, char16_t{0xFFFD});
  return {
      {"high at the start", std::u16string{high} + u"abc", fffd + u"abc"},
      {"high before a space", u"a" + std::u16string{high} + u" b", u"a" + fffd + u" b"},
      {"high at the end", u"abc" + std::u16string{high}, u"abc" + fffd},
      {"low at the start", std::u16string{low} + u"abc", fffd + u"abc"},
      {"low in the middle", u"a" + std::u16string{low} + u"b", u"a" + fffd + u"b"},
      {"low at the end", u"abc" + std::u16string{low}, u"abc" + fffd},
      {"low before high", std::u16string{low, high}, fffd + fffd},
      {"two highs, then a low", std::u16string{high, high, low}, fffd + u"\U0001F600"},
      {"high, low, low", std::u16string{high, low, low}, u"\U0001F600" + fffd},
      {"a pair alone", std::u16string{high, low}, u"\U0001F600"},
      {"pairs around text", std::u16string{high, low} + u" x " + std::u16string{high, low},
       u"\U0001F600 x \U0001F600"},
      {"the replacement itself", fffd, fffd},
  };
}

// The offset of the first byte that does not start a well-formed UTF-8 sequence, or npos when
// any reader takes the whole text.
inline size_t FirstIllFormedByte(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(text.substr(at));
    if (!sequence.well_formed) return at;
    at += sequence.length;
  }
  return std::string_view::npos;
}

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_LONE_SURROGATES_H_
