#include "control_host/property_set.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/type_description.h"

namespace control_host {

using automation::ComError;
using automation::Currency;
using automation::DATE;

namespace {

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

template <class T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

ComError SetError(int32_t number, std::u16string_view name, std::u16string_view what) {
  std::u16string description = u"The stored property \"";
  // Cut to the limit because the name may be the very thing that is too long; the message stays
  // short either way.
  description += name.substr(0, kMaxPropertyNameLength);
  description += u"\" ";
  description += what;
  return ComError(number, kPropertySetErrorSource, description);
}

// ---- UTF-8 <-> UTF-16, strict, for the text form.

void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

void AppendUnicodeEscape(std::string& out, char16_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// A quoted string. Characters that a text editor would mangle or that end the string are
// escaped; so is a lone surrogate, which has no UTF-8 form, so that every BSTR comes back
// exactly.
std::string QuoteText(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    switch (c) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendUnicodeEscape(out, c);
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      uint32_t code_point = 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, code_point);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUnicodeEscape(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
  return out;
}

bool IsBareNameCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

std::string FormatName(std::u16string_view name) {
  for (char16_t c : name) {
    if (!IsBareNameCharacter(c)) return QuoteText(name);
  }
  return std::string(name.begin(), name.end());
}

std::string FormatCurrencyExact(int64_t ten_thousandths) {
  uint64_t magnitude = ten_thousandths < 0 ? 0 - static_cast<uint64_t>(ten_thousandths)
                                           : static_cast<uint64_t>(ten_thousandths);
  std::string out = ten_thousandths < 0 ? "-" : "";
  out += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

template <class Number>
std::string FormatNumber(Number value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string TwoDigits(int value) {
  std::string digits = std::to_string(value);
  return digits.size() < 2 ? "0" + digits : digits;
}

// A Date that is a whole second of the calendar is written as one; anything else (fractions of
// a second, values outside the calendar, NaN) as its serial number, which reads back exactly.
std::string FormatDate(DATE date) {
  if (date >= automation::kMinDate && date <= automation::kMaxDate) {
    automation::DateParts parts = automation::PartsFromDate(date);
    std::optional<DATE> whole = automation::DateFromParts(parts);
    if (whole && SameBits(*whole, date)) {
      std::string year = std::to_string(parts.year);
      year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
      return year + "-" + TwoDigits(parts.month) + "-" + TwoDigits(parts.day) + " " +
             TwoDigits(parts.hour) + ":" + TwoDigits(parts.minute) + ":" + TwoDigits(parts.second);
    }
  }
  return FormatNumber(date);
}

std::string FormatValue(const Variant& value) {
  const automation::VARIANT& raw = value.raw();
  switch (raw.vt) {
    case automation::VT_EMPTY:
      return "Empty";
    case automation::VT_NULL:
      return "Null";
    case automation::VT_I2:
      return "Integer " + std::to_string(raw.iVal);
    case automation::VT_I4:
      return "Long " + std::to_string(raw.lVal);
    case automation::VT_UI1:
      return "Byte " + std::to_string(raw.bVal);
    case automation::VT_R4:
      return "Single " + FormatNumber(raw.fltVal);
    case automation::VT_R8:
      return "Double " + FormatNumber(raw.dblVal);
    case automation::VT_CY:
      return "Currency " + FormatCurrencyExact(raw.cyVal);
    case automation::VT_DATE:
      return "Date " + FormatDate(raw.date);
    case automation::VT_BSTR:
      return "String " + QuoteText(automation::BstrView(raw.bstrVal));
    case automation::VT_BOOL:
      return raw.boolVal ? "Boolean True" : "Boolean False";
    default:
      return "Empty";  // Set admits nothing else
  }
}

// ---- Parsing.

constexpr std::string_view kHeaderWord = "PropertySet";
constexpr std::string_view kEndLine = "End";

class LineError {
 public:
  explicit LineError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

ComError TextError(size_t line, const std::string& message) {
  std::string description = "Property set text, line " + std::to_string(line) + ": " + message;
  return ComError(kInvalidPropertySetText, kPropertySetErrorSource,
                  automation::Utf16FromUtf8(description));
}

// A piece of the input for error messages: printable ASCII only, bounded.
std::string Quote(std::string_view token) {
  std::string out = "\"";
  for (size_t i = 0; i < token.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (token.size() > 40) out += "...";
  out += '"';
  return out;
}

std::string QuoteName(std::u16string_view name) {
  std::string ascii;
  for (char16_t c : name) ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return Quote(ascii);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads one line of input left to right.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  bool AtEnd() const { return position_ >= line_.size(); }
  char Peek() const { return AtEnd() ? '\0' : line_[position_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(line_[position_])) ++position_;
  }
  std::string_view Rest() const { return line_.substr(position_); }
  void Expect(char c, const char* what) {
    if (Peek() != c) throw LineError(std::string("expected ") + what);
    ++position_;
  }
  std::string_view TakeWhile(bool (*accept)(char)) {
    size_t start = position_;
    while (!AtEnd() && accept(line_[position_])) ++position_;
    return line_.substr(start, position_ - start);
  }

  // A quoted string; the opening quote is the next character. At most `limit` UTF-16 units.
  std::u16string QuotedText(size_t limit, const char* what) {
    Expect('"', "a quoted text");
    std::u16string out;
    while (true) {
      if (AtEnd()) throw LineError(std::string("the ") + what + " has no closing quote");
      if (out.size() > limit) {
        throw LineError(std::string("the ") + what + " is longer than " + std::to_string(limit) +
                        " characters");
      }
      unsigned char c = static_cast<unsigned char>(line_[position_]);
      if (c == '"') {
        ++position_;
        break;
      }
      if (c == '\\') {
        ++position_;
        out += Escape();
        continue;
      }
      if (c < 0x20 || c == 0x7F) {
        throw LineError(std::string("a control character in the ") + what +
                        " must be written as an escape (\\n, \\r, \\t or \\uXXXX)");
      }
      AppendCodePoint(out, DecodeUtf8());
    }
    if (out.size() > limit) {
      throw LineError(std::string("the ") + what + " is longer than " + std::to_string(limit) +
                      " characters");
    }
    return out;
  }

 private:
  char16_t Escape() {
    if (AtEnd()) throw LineError("the text ends inside an escape");
    char c = line_[position_++];
    switch (c) {
      case '"':
        return u'"';
      case '\\':
        return u'\\';
      case 'n':
        return u'\n';
      case 'r':
        return u'\r';
      case 't':
        return u'\t';
      case 'u': {
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          char h = Peek();
          int digit = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                               : -1;
          if (digit < 0) throw LineError("\\u must be followed by four hexadecimal digits");
          unit = unit * 16 + static_cast<uint32_t>(digit);
          ++position_;
        }
        return static_cast<char16_t>(unit);
      }
      default:
        throw LineError("unknown escape " + Quote(std::string("\\") + c) +
                        " (the escapes are \\\" \\\\ \\n \\r \\t \\uXXXX)");
    }
  }

  // One UTF-8 sequence, strictly: no overlong forms, no encoded surrogates, nothing above
  // U+10FFFF.
  uint32_t DecodeUtf8() {
    auto byte = [&](size_t offset) -> uint32_t {
      return position_ + offset < line_.size()
                 ? static_cast<unsigned char>(line_[position_ + offset])
                 : 0x100;  // past the end: never a continuation byte
    };
    auto continuation = [&](size_t offset) { return (byte(offset) & 0xC0) == 0x80; };
    uint32_t lead = byte(0);
    uint32_t code_point = 0;
    size_t length = 0;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
      code_point = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
      code_point = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      length = 3;
      if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) length = 0;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) &&
               continuation(3)) {
      code_point = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
      length = 4;
      if (code_point < 0x10000 || code_point > 0x10FFFF) length = 0;
    }
    if (length == 0) throw LineError("the text is not valid UTF-8");
    position_ += length;
    return code_point;
  }

  static void AppendCodePoint(std::u16string& out, uint32_t code_point) {
    if (code_point < 0x10000) {
      out += static_cast<char16_t>(code_point);
    } else {
      code_point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code_point >> 10));
      out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    }
  }

  std::string_view line_;
  size_t position_ = 0;
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsBareNameByte(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int64_t ParseInteger(std::string_view token, int64_t low, int64_t high, const char* type) {
  std::string_view digits = token.substr(!token.empty() && token[0] == '-' ? 1 : 0);
  bool well_formed = !digits.empty();
  for (char c : digits) well_formed = well_formed && IsDigit(c);
  if (!well_formed) throw LineError(std::string("expected a whole number for ") + type);
  int64_t value = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  if (result.ec != std::errc() || value < low || value > high) {
    throw LineError(Quote(token) + " is outside the range of " + type + " (" + std::to_string(low) +
                    " to " + std::to_string(high) + ")");
  }
  return value;
}

template <class Number>
Number ParseFloating(std::string_view token, const char* type) {
  Number value{};
  auto result =
      std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    throw LineError(Quote(token) + " is outside the range of " + type);
  }
  if (result.ec != std::errc() || result.ptr != token.data() + token.size() || token.empty()) {
    throw LineError(std::string("expected a number for ") + type + ", not " + Quote(token));
  }
  return value;
}

int64_t ParseCurrency(std::string_view token) {
  bool negative = !token.empty() && token[0] == '-';
  std::string_view body = token.substr(negative ? 1 : 0);
  size_t point = body.find('.');
  std::string_view whole = body.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  bool well_formed = !whole.empty() && (point == std::string_view::npos || !fraction.empty()) &&
                     fraction.size() <= 4;
  for (char c : whole) well_formed = well_formed && IsDigit(c);
  for (char c : fraction) well_formed = well_formed && IsDigit(c);
  if (!well_formed) {
    throw LineError("expected Currency as digits with at most four decimals, not " + Quote(token));
  }
  // Accumulate the magnitude negatively, so that the most negative Currency fits too.
  int64_t value = 0;
  auto accumulate = [&](char c) {
    int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      throw LineError(Quote(token) + " is outside the range of Currency");
    }
    value = value * 10 - digit;
  };
  for (char c : whole) accumulate(c);
  for (char c : fraction) accumulate(c);
  for (size_t i = fraction.size(); i < 4; ++i) accumulate('0');
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min()) {
      throw LineError(Quote(token) + " is outside the range of Currency");
    }
    value = -value;
  }
  return value;
}

DATE ParseDateValue(std::string_view token) {
  // "YYYY-MM-DD HH:MM:SS"
  static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
  bool calendar = token.size() == kPattern.size();
  for (size_t i = 0; calendar && i < kPattern.size(); ++i) {
    calendar = kPattern[i] == 'd' ? IsDigit(token[i]) : token[i] == kPattern[i];
  }
  if (calendar) {
    auto number = [&](size_t at, size_t length) {
      int value = 0;
      for (size_t i = at; i < at + length; ++i) value = value * 10 + (token[i] - '0');
      return value;
    };
    automation::DateParts parts{number(0, 4),  number(5, 2),  number(8, 2),
                                number(11, 2), number(14, 2), number(17, 2)};
    std::optional<DATE> date = automation::DateFromParts(parts);
    if (!date) throw LineError(Quote(token) + " is not a date of the calendar");
    return *date;
  }
  DATE serial = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), serial,
                                std::chars_format::general);
  if (token.empty() || result.ec != std::errc() || result.ptr != token.data() + token.size()) {
    throw LineError("expected a Date as YYYY-MM-DD HH:MM:SS (or a serial number), not " +
                    Quote(token));
  }
  return serial;
}

Variant ParseValue(LineReader& reader) {
  std::string_view type = reader.TakeWhile(IsAsciiLetter);
  if (type.empty()) {
    throw LineError(
        "expected a type (String, Long, Integer, Byte, Boolean, Date, Currency, "
        "Double, Single, Empty or Null) after \"=\"");
  }
  auto rest_of_line = [&] { return Trim(reader.Rest()); };
  auto nothing_after = [&] {
    if (!rest_of_line().empty()) {
      throw LineError("unexpected " + Quote(rest_of_line()) + " after the value");
    }
  };
  auto value_text = [&]() -> std::string_view {
    if (!IsBlank(reader.Peek())) {
      throw LineError(std::string("expected a value after the type ") + Quote(type));
    }
    std::string_view token = rest_of_line();
    if (token.empty()) {
      throw LineError(std::string("expected a value after the type ") + Quote(type));
    }
    return token;
  };
  if (EqualsIgnoringCase(type, "Empty")) {
    nothing_after();
    return Variant();
  }
  if (EqualsIgnoringCase(type, "Null")) {
    nothing_after();
    return Variant::Null();
  }
  if (EqualsIgnoringCase(type, "String")) {
    reader.SkipBlanks();
    std::u16string text = reader.QuotedText(kMaxPropertyValueLength, "String value");
    nothing_after();
    return Variant::String(text);
  }
  if (EqualsIgnoringCase(type, "Integer")) {
    return Variant::Integer(
        static_cast<int16_t>(ParseInteger(value_text(), -32768, 32767, "Integer")));
  }
  if (EqualsIgnoringCase(type, "Long")) {
    return Variant::Long(
        static_cast<int32_t>(ParseInteger(value_text(), std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), "Long")));
  }
  if (EqualsIgnoringCase(type, "Byte")) {
    automation::VARIANT raw;
    automation::VariantInit(&raw);
    raw.vt = automation::VT_UI1;
    raw.bVal = static_cast<uint8_t>(ParseInteger(value_text(), 0, 255, "Byte"));
    return Variant::Take(&raw);
  }
  if (EqualsIgnoringCase(type, "Single")) {
    return Variant::Single(ParseFloating<float>(value_text(), "Single"));
  }
  if (EqualsIgnoringCase(type, "Double")) {
    return Variant::Double(ParseFloating<double>(value_text(), "Double"));
  }
  if (EqualsIgnoringCase(type, "Currency")) {
    return Variant::FromCurrency(Currency{ParseCurrency(value_text())});
  }
  if (EqualsIgnoringCase(type, "Date")) {
    return Variant::Date(ParseDateValue(value_text()));
  }
  if (EqualsIgnoringCase(type, "Boolean")) {
    std::string_view token = value_text();
    if (EqualsIgnoringCase(token, "True")) return Variant::Boolean(true);
    if (EqualsIgnoringCase(token, "False")) return Variant::Boolean(false);
    throw LineError("expected True or False for Boolean, not " + Quote(token));
  }
  throw LineError("unknown type " + Quote(type) +
                  " (the types are String, Long, Integer, Byte, Boolean, Date, Currency, Double, "
                  "Single, Empty and Null)");
}

void ParseHeader(std::string_view line) {
  LineReader reader(Trim(line));
  std::string_view word = reader.TakeWhile(IsAsciiLetter);
  reader.SkipBlanks();
  std::string_view version_word = reader.TakeWhile(IsAsciiLetter);
  reader.SkipBlanks();
  std::string_view number = reader.Rest();
  if (word != kHeaderWord || version_word != "version" || number.empty()) {
    throw LineError("this is not a property set text: it must begin with \"PropertySet version " +
                    std::to_string(kPropertySetFormatVersion) + "\"");
  }
  int version = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), version);
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    throw LineError("the version " + Quote(number) + " is not a number");
  }
  if (version != kPropertySetFormatVersion) {
    throw LineError("version " + std::to_string(version) + " is not one this host reads (it " +
                    "reads version " + std::to_string(kPropertySetFormatVersion) + ")");
  }
}

}  // namespace

bool IsStorableType(VARTYPE type) {
  switch (type) {
    case automation::VT_EMPTY:
    case automation::VT_NULL:
    case automation::VT_I2:
    case automation::VT_I4:
    case automation::VT_UI1:
    case automation::VT_R4:
    case automation::VT_R8:
    case automation::VT_CY:
    case automation::VT_DATE:
    case automation::VT_BSTR:
    case automation::VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool IdenticalValues(const Variant& a, const Variant& b) {
  const automation::VARIANT& x = a.raw();
  const automation::VARIANT& y = b.raw();
  if (x.vt != y.vt) return false;
  switch (x.vt) {
    case automation::VT_EMPTY:
    case automation::VT_NULL:
      return true;
    case automation::VT_I2:
      return x.iVal == y.iVal;
    case automation::VT_I4:
      return x.lVal == y.lVal;
    case automation::VT_UI1:
      return x.bVal == y.bVal;
    case automation::VT_R4:
      return SameBits(x.fltVal, y.fltVal);
    case automation::VT_R8:
      return SameBits(x.dblVal, y.dblVal);
    case automation::VT_CY:
      return x.cyVal == y.cyVal;
    case automation::VT_DATE:
      return SameBits(x.date, y.date);
    case automation::VT_BSTR:
      return automation::BstrView(x.bstrVal) == automation::BstrView(y.bstrVal);
    case automation::VT_BOOL:
      return x.boolVal == y.boolVal;
    default:
      return false;
  }
}

// The pointer leads into entries_, so a later Set or Remove can leave it dangling; copy the value
// to keep it longer.
const Variant* PropertySet::Find(std::u16string_view name) const {
  auto found = index_.find(FoldName(name));
  return found == index_.end() ? nullptr : &entries_[found->second].value;
}

void PropertySet::Set(std::u16string_view name, const Variant& value) {
  if (name.empty()) {
    throw ComError(automation::error_number::kInvalidPropertyValue, kPropertySetErrorSource,
                   u"A stored property needs a name.");
  }
  if (name.size() > kMaxPropertyNameLength) {
    throw SetError(automation::error_number::kInvalidPropertyValue, name,
                   u"has a name longer than 255 characters.");
  }
  Variant stored = value.IsByRef() ? value.Dereferenced() : value;
  if (!IsStorableType(stored.type())) {
    throw SetError(automation::error_number::kTypeMismatch, name,
                   automation::Utf16FromUtf8(
                       "cannot hold a value of type " +
                       automation::TypeName(stored.type() & automation::VT_TYPEMASK, nullptr) +
                       " (a property set stores numbers, texts, dates and Booleans)."));
  }
  if (stored.type() == automation::VT_BSTR &&
      automation::SysStringLen(stored.raw().bstrVal) > kMaxPropertyValueLength) {
    throw SetError(automation::error_number::kInvalidPropertyValue, name,
                   u"is longer than 1048576 characters, the most a stored text holds.");
  }
  if (stored.type() == automation::VT_BOOL) stored = Variant::Boolean(stored.raw().boolVal != 0);

  std::u16string key = FoldName(name);
  auto found = index_.find(key);
  if (found != index_.end()) {
    entries_[found->second].value = std::move(stored);
    return;
  }
  entries_.push_back(Entry{std::u16string(name), std::move(stored)});
  index_.emplace(std::move(key), entries_.size() - 1);
}

bool PropertySet::Remove(std::u16string_view name) {
  auto found = index_.find(FoldName(name));
  if (found == index_.end()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
  // Erasing shifts each later entry down by one, so the old positions are wrong: with A, B, C
  // stored, removing A moves B from 1 to 0. The whole index is built again.
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(FoldName(entries_[i].name), i);
  return true;
}

bool operator==(const PropertySet& a, const PropertySet& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (size_t i = 0; i < a.entries_.size(); ++i) {
    // Compares the spelling exactly, unlike Find: sets that differ only in "Caption" and "caption"
    // are not equal.
    if (a.entries_[i].name != b.entries_[i].name) return false;
    if (!IdenticalValues(a.entries_[i].value, b.entries_[i].value)) return false;
  }
  return true;
}

std::string FormatPropertySet(const PropertySet& set) {
  std::string text =
      std::string(kHeaderWord) + " version " + std::to_string(kPropertySetFormatVersion) + "\n";
  for (const PropertySet::Entry& entry : set.entries()) {
    text += FormatName(entry.name);
    text += " = ";
    text += FormatValue(entry.value);
    text += '\n';
  }
  text += kEndLine;
  text += '\n';
  return text;
}

PropertySet ParsePropertySet(std::string_view text) {
  // A byte-order mark, as some editors write one, is not part of the header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  PropertySet set;
  size_t line_number = 0;
  bool ended = false;
  size_t position = 0;
  while (position < text.size()) {
    size_t newline = text.find('\n', position);
    std::string_view line = text.substr(
        position, newline == std::string_view::npos ? std::string_view::npos : newline - position);
    position = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    try {
      if (line_number == 1) {
        ParseHeader(line);
        continue;
      }
      std::string_view trimmed = Trim(line);
      if (trimmed.empty() || trimmed.front() == '#') continue;
      if (ended) throw LineError("nothing may follow the End line");
      if (trimmed == kEndLine) {
        ended = true;
        continue;
      }
      LineReader reader(line);
      reader.SkipBlanks();
      std::u16string name;
      if (reader.Peek() == '"') {
        name = reader.QuotedText(kMaxPropertyNameLength, "property name");
        if (name.empty()) throw LineError("a property name cannot be empty");
      } else {
        std::string_view bare = reader.TakeWhile(IsBareNameByte);
        if (bare.empty()) {
          throw LineError(
              "expected a property name (letters, digits and \"_\", or a quoted "
              "name), not " +
              Quote(reader.Rest()));
        }
        if (bare.size() > kMaxPropertyNameLength) {
          throw LineError("the property name is longer than " +
                          std::to_string(kMaxPropertyNameLength) + " characters");
        }
        name.assign(bare.begin(), bare.end());
      }
      reader.SkipBlanks();
      reader.Expect('=', "\"=\" after the property name");
      reader.SkipBlanks();
      Variant value = ParseValue(reader);
      if (set.Find(name) != nullptr) {
        throw LineError("the property " + QuoteName(name) + " is already set on an earlier line");
      }
      set.Set(name, value);
    } catch (const LineError& error) {
      throw TextError(line_number, error.message());
    }
  }
  if (line_number == 0) {
    throw TextError(1,
                    "the text is empty; a property set text begins with \"PropertySet "
                    "version " +
                        std::to_string(kPropertySetFormatVersion) + "\"");
  }
  if (!ended) {
    throw TextError(line_number + 1,
                    "the text ends without its End line: it is cut short, and entries may be "
                    "missing");
  }
  return set;
}

}  // namespace control_host
