/*
 * Turns a variant into a line of text, such as Currency -12.5, and reads such text back.
 * EncodeValue picks a type word from the variant's tag and writes the value after it; DecodeValue
 * splits the text at the first blank and hands the rest to the parser for that type. Strings, and
 * dates that fall on whole seconds, share the quoted form of EncodeQuoted and DecodeQuoted.
 * Failure comes back as nullopt, and the decoders then leave a sentence in `why`, which must not
 * be null.
 */
#include "container/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "automation/date_time.h"

namespace container {
namespace {

using automation::Variant;

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks the shortest of the four UTF-8 lengths: 0x20AC takes three bytes, E2 82 AC. Surrogates are
// not checked for here, so callers must keep lone ones away.
void AppendUtf8(std::string& out, char32_t code) {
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

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // The 20 bits left after the subtraction are split in two tens: 0x1F600 becomes 0xF600, giving
    // 0xD83D and 0xDE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` hex digits at text[at]; -1 when they are not all there.
int64_t ReadHex(std::string_view text, size_t at, int count) {
  // Checked before any digit is read, so callers may pass a position near or at the end of the
  // text.
  if (text.size() < at + count) return -1;
  int64_t value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// One strict UTF-8 sequence starting at text[at] (a lead byte >= 0x80). Returns the code point
// and sets `length`, or returns -1 for an overlong, truncated, surrogate or out-of-range form.
int64_t DecodeUtf8Sequence(std::string_view text, size_t at, size_t* length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int extra;
  char32_t code, minimum;
  // The lead byte tells how many bytes follow and which of its own bits count. `minimum` is the
  // smallest code point that needs this length. A continuation byte in the lead position matches
  // none of the patterns and is refused.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (text.size() < at + 1 + extra) return -1;
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms show only now: C0 AF decodes to 0x2F, below the minimum of 0x80.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  *length = 1 + extra;
  return code;
}

// Drops spaces and tabs alone; a line break at the end stays and makes a number after it fail to
// parse.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <class Number>
std::string FormatNumber(Number value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The whole of `text` as a number of type Number; nullopt when it is not exactly one.
template <class Number>
std::optional<Number> ParseWhole(std::string_view text) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  if (*begin == '+') return std::nullopt;
  // from_chars skips no blanks and reports a value out of range, such as 40000 for int16_t. It
  // stops quietly at the first character it cannot use, so the end pointer must be compared too,
  // or "12x" would pass as 12. For floating types it also accepts "inf" and "nan".
  auto result = std::from_chars(begin, text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string FormatCurrencyExact(automation::Currency value) {
  // The value counts ten-thousandths. Its magnitude is taken in unsigned arithmetic because the
  // lowest int64_t has no positive counterpart. Example: -125000 gives "-", then 12, then a
  // fraction of 5000, which is trimmed to "-12.5".
  uint64_t magnitude = value.ten_thousandths < 0
                           ? uint64_t{0} - static_cast<uint64_t>(value.ten_thousandths)
                           : static_cast<uint64_t>(value.ten_thousandths);
  // The sign is written apart from the whole part, which would lose it for -0.5.
  std::string text = value.ten_thousandths < 0 ? "-" : "";
  text += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[8];
    // Padded to four digits before trimming, so that 500 reads ".05" and not ".5". A nonzero
    // fraction has a nonzero digit, which ends the trimming loop before the text is empty.
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
    std::string tail = digits;
    while (tail.back() == '0') tail.pop_back();
    text += "." + tail;
  }
  return text;
}

std::optional<automation::Currency> ParseCurrencyExact(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // Digits are needed on both sides of a dot, so ".5" and "5." are refused, and a fifth decimal is
  // refused rather than rounded.
  if (whole.empty() || (dot != std::string_view::npos && fraction.empty()) || fraction.size() > 4)
    return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Stops a long run of digits before it can overflow 128 bits; the exact limit is tested once
    // the fraction is in.
    if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return std::nullopt;
  }
  std::string padded(fraction);
  // Scales the decimals to ten-thousandths: "5" becomes "5000" and "05" becomes "0500".
  padded.resize(4, '0');
  magnitude *= 10000;
  for (char c : padded) {
    // Also catches a second dot, which the split left in the fraction, and ensures that stoul
    // below sees nothing but digits.
    if (c < '0' || c > '9') return std::nullopt;
  }
  magnitude += std::stoul(padded);
  // The negative side reaches one further than the positive, so the lowest int64_t can be read
  // back.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  int64_t signed_value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                                  : static_cast<int64_t>(magnitude);
  return automation::Currency{signed_value};
}

// Prefers the readable quoted form, but only if the parts give back exactly the same date.
// Otherwise, as when a fraction of a second would be lost, the day number is written. NaN and
// infinity have no text.
std::optional<std::string> EncodeDate(automation::DATE date) {
  if (!std::isfinite(date)) return std::nullopt;
  if (date >= automation::kMinDate && date <= automation::kMaxDate) {
    automation::DateParts parts = automation::PartsFromDate(date);
    std::optional<automation::DATE> back = automation::DateFromParts(parts);
    if (back && *back == date) {
      char text[40];
      std::snprintf(text, sizeof text, "\"%04d-%02d-%02d %02d:%02d:%02d\"", parts.year, parts.month,
                    parts.day, parts.hour, parts.minute, parts.second);
      return std::string(text);
    }
  }
  return FormatNumber(date);
}

std::optional<automation::DATE> DecodeDate(std::string_view text, std::string* why) {
  if (!text.empty() && text.front() == '"') {
    size_t consumed = 0;
    std::optional<std::u16string> quoted = DecodeQuoted(text, &consumed, why);
    if (!quoted) return std::nullopt;
    // DecodeQuoted stops at the closing quote, so whatever follows it has to be refused here.
    if (consumed != text.size()) {
      *why = "unexpected text after the date";
      return std::nullopt;
    }
    std::string ascii = automation::Utf8FromUtf16(*quoted);
    automation::DateParts parts;
    char tail = 0;
    // The widths in the pattern are upper limits, so sscanf alone would accept "2024-1-5 1:2:3";
    // the length of 19 rules that out. `tail` takes a character left over and makes the count 7
    // instead of 6.
    if (ascii.size() != 19 ||
        std::sscanf(ascii.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &parts.year, &parts.month,
                    &parts.day, &parts.hour, &parts.minute, &parts.second, &tail) != 6) {
      *why = "a date must read \"YYYY-MM-DD HH:MM:SS\"";
      return std::nullopt;
    }
    std::optional<automation::DATE> date = automation::DateFromParts(parts);
    if (!date) *why = "the date \"" + ascii + "\" does not exist";
    return date;
  }
  std::optional<double> number = ParseWhole<double>(text);
  // Written as a negated range test so that a NaN, which ParseWhole accepts, is refused as well.
  if (!number || !(*number >= automation::kMinDate && *number <= automation::kMaxDate)) {
    *why = "a date must be \"YYYY-MM-DD HH:MM:SS\" or a day number within the date range";
    return std::nullopt;
  }
  return *number;
}

}  // namespace

// The result is valid UTF-8 for any input, unpaired surrogates included, and DecodeQuoted gives
// back the same UTF-16 units.
std::string EncodeQuoted(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Joins the pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra step of i passes over the low half.
      char32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, code);
      ++i;
      continue;
    }
    char escape[8];
    switch (c) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        // Both forms written here have a fixed number of digits, so a hex digit that follows in
        // the text is not drawn into the escape.
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
          out += escape;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
          // Half a pair has no valid UTF-8 form, and DecodeUtf8Sequence would refuse its bytes, so
          // it travels as an escape.
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
          out += escape;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// Reads from the opening quote to the first unescaped one and sets `consumed` to the position just
// past it. Text after that is no error here: callers that want nothing more compare `consumed`
// with the size. On failure `consumed` is left as it was.
std::optional<std::u16string> DecodeQuoted(std::string_view text, size_t* consumed,
                                           std::string* why) {
  if (text.empty() || text.front() != '"') {
    *why = "expected a quoted text";
    return std::nullopt;
  }
  std::u16string out;
  size_t i = 1;
  while (true) {
    if (i >= text.size()) {
      *why = "the quoted text has no closing quote";
      return std::nullopt;
    }
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters
    // below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      *consumed = i + 1;
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        *why = "the quoted text ends inside an escape";
        return std::nullopt;
      }
      char kind = text[i + 1];
      switch (kind) {
        case '"':
          out += u'"';
          i += 2;
          continue;
        case '\\':
          out += u'\\';
          i += 2;
          continue;
        case 'n':
          out += u'\n';
          i += 2;
          continue;
        case 'r':
          out += u'\r';
          i += 2;
          continue;
        case 't':
          out += u'\t';
          i += 2;
          continue;
        case 'x': {
          int64_t value = ReadHex(text, i + 2, 2);
          if (value < 0 || value >= 0x80) {
            *why = "\\x takes two hex digits below 80";
            return std::nullopt;
          }
          out += static_cast<char16_t>(value);
          i += 4;
          continue;
        }
        case 'u': {
          int64_t value = ReadHex(text, i + 2, 4);
          if (value < 0) {
            *why = "\\u takes four hex digits";
            return std::nullopt;
          }
          // Takes any 16-bit unit, half a pair included, as EncodeQuoted writes those; two such
          // escapes in a row can form a pair.
          out += static_cast<char16_t>(value);
          i += 6;
          continue;
        }
        default:
          *why = std::string("unknown escape \\") + kind;
          return std::nullopt;
      }
    }
    // A raw tab is let through although EncodeQuoted escapes it, so text typed by hand may contain
    // one.
    if (c < 0x20 && c != '\t') {
      *why = "a control character inside a quoted text must be escaped";
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    // `length` is set only on success, so the result is tested before i moves on. One sequence may
    // add two UTF-16 units.
    int64_t code = DecodeUtf8Sequence(text, i, &length);
    if (code < 0) {
      *why = "the quoted text is not valid UTF-8";
      return std::nullopt;
    }
    AppendUtf16(out, static_cast<char32_t>(code));
    i += length;
  }
}

// Gives nullopt for a type without a text form here and for a date that is not finite, so callers
// must be ready for values that cannot be written.
std::optional<std::string> EncodeValue(const Variant& value) {
  const automation::VARIANT& raw = value.raw();
  switch (raw.vt) {
    case automation::VT_EMPTY:
      return "Empty";
    case automation::VT_NULL:
      return "Null";
    case automation::VT_BOOL:
      // Any nonzero value is written as True.
      return raw.boolVal ? "Boolean True" : "Boolean False";
    case automation::VT_I2:
      return "Integer " + std::to_string(raw.iVal);
    case automation::VT_I4:
      return "Long " + std::to_string(raw.lVal);
    case automation::VT_R4:
      return "Single " + FormatNumber(raw.fltVal);
    case automation::VT_R8:
      return "Double " + FormatNumber(raw.dblVal);
    case automation::VT_CY:
      return "Currency " + FormatCurrencyExact({raw.cyVal});
    case automation::VT_DATE: {
      std::optional<std::string> date = EncodeDate(raw.date);
      if (!date) return std::nullopt;
      return "Date " + *date;
    }
    case automation::VT_BSTR:
      return "String " + EncodeQuoted(automation::BstrView(raw.bstrVal));
    case automation::VT_ERROR:
      return "Error " + std::to_string(raw.scode);
    // Of the arrays, just those of bytes have a text: 0x0A and 0xFF become "Bytes 0aff".
    case automation::VT_ARRAY | automation::VT_UI1: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string text = "Bytes ";
      for (uint8_t byte : value.ToBytes()) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
      }
      // An empty array is written as the bare word "Bytes", which DecodeValue reads back as no
      // bytes.
      if (text.back() == ' ') text.pop_back();
      return text;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Variant> DecodeValue(std::string_view text, std::string* why) {
  text = TrimBlanks(text);
  size_t blank = text.find_first_of(" \t");
  std::string_view type = text.substr(0, blank);
  // A type word standing alone leaves `rest` empty. That case is split off because substr throws
  // when given npos as its start.
  std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(blank));
  auto fail = [&](std::string message) -> std::optional<Variant> {
    *why = std::move(message);
    return std::nullopt;
  };
  // Refuses text after a word that is complete by itself, so "Null 0" is an error and not a Null.
  auto no_value = [&](Variant v) -> std::optional<Variant> {
    if (!rest.empty()) return fail(std::string(type) + " takes no value");
    return v;
  };
  if (type == "Empty") return no_value(Variant());
  if (type == "Null") return no_value(Variant::Null());
  if (type == "Boolean") {
    if (rest == "True") return Variant::Boolean(true);
    if (rest == "False") return Variant::Boolean(false);
    return fail("a Boolean is True or False");
  }
  if (type == "Integer") {
    // The type given to ParseWhole sets the range: 32768 does not fit int16_t and ends in the
    // message below.
    if (auto n = ParseWhole<int16_t>(rest)) return Variant::Integer(*n);
    return fail("an Integer is a whole number from -32768 to 32767");
  }
  if (type == "Long") {
    if (auto n = ParseWhole<int32_t>(rest)) return Variant::Long(*n);
    return fail("a Long is a whole number from -2147483648 to 2147483647");
  }
  if (type == "Single") {
    if (auto n = ParseWhole<float>(rest)) return Variant::Single(*n);
    return fail("a Single is a number such as 0.5 or 1e+10");
  }
  if (type == "Double") {
    if (auto n = ParseWhole<double>(rest)) return Variant::Double(*n);
    return fail("a Double is a number such as 0.5 or 1e+100");
  }
  if (type == "Currency") {
    if (auto amount = ParseCurrencyExact(rest)) return Variant::FromCurrency(*amount);
    return fail("a Currency is a number with at most four decimals, such as -12.5");
  }
  if (type == "Date") {
    if (auto date = DecodeDate(rest, why)) return Variant::Date(*date);
    // `why` already holds the reason from DecodeDate; calling fail here would overwrite it.
    return std::nullopt;
  }
  if (type == "String") {
    size_t consumed = 0;
    std::optional<std::u16string> string = DecodeQuoted(rest, &consumed, why);
    if (!string) return std::nullopt;
    if (consumed != rest.size()) return fail("unexpected text after the closing quote");
    return Variant::String(*string);
  }
  if (type == "Error") {
    if (auto n = ParseWhole<int32_t>(rest)) return Variant::Error(*n);
    return fail("an Error value is a 32-bit code");
  }
  if (type == "Bytes") {
    // Tested first, so the loop can take two digits at a time. Blanks between the digits are
    // refused by ReadHex.
    if (rest.size() % 2 != 0) return fail("Bytes need two hex digits per byte");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < rest.size(); i += 2) {
      int64_t value = ReadHex(rest, i, 2);
      if (value < 0) return fail("Bytes need two hex digits per byte");
      bytes.push_back(static_cast<uint8_t>(value));
    }
    return Variant::Bytes(bytes);
  }
  // Reached when the text is empty or nothing but blanks.
  if (type.empty()) return fail("the value is missing");
  // Cuts the unknown word to 40 characters, so a long stray line does not fill the message.
  return fail("unknown value type \"" + std::string(type.substr(0, 40)) + "\"");
}

}  // namespace container
