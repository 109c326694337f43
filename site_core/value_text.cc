/*
 * Turns Variant values into one-line texts such as "Long 5" and reads those texts back, for the
 * value types that have a stored form. FormatStoredValue picks a type word from the variant's tag
 * and leaves the value to a formatting helper; ParseStoredValue splits off the word and hands the
 * rest to the matching parser. The pairs are built so that floating values come back bit for bit,
 * which IdenticalValues checks in the same strict sense. Bad text raises ValueTextError, while a
 * Variant without a stored form raises ComError. A new storable type needs a branch in
 * IsStorableType, IdenticalValues, FormatStoredValue and ParseStoredValue alike.
 */
#include "site_core/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "automation/ascii.h"
#include "automation/currency_text.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hex.h"
#include "automation/stored_date.h"
#include "automation/type_description.h"

namespace control_host {

using automation::Currency;
using automation::DATE;

namespace {

template <class T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

using automation::IsAsciiBlank;
using automation::IsAsciiDigit;
using automation::IsAsciiLetter;

// ---- Quoted texts.

// What stands for `c` inside quotes when it cannot stand as itself; null when it can.
const char* NamedEscape(char16_t c) {
  switch (c) {
    case u'"':
      return "\\\"";
    case u'\\':
      return "\\\\";
    case u'\n':
      return "\\n";
    case u'\r':
      return "\\r";
    case u'\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// `count` hex digits at text[at]; nullopt when they are not all there.
std::optional<uint32_t> ReadHexDigits(std::string_view text, size_t at, int count) {
  // Tested before the loop, so that text[at + i] stays inside the text.
  if (text.size() < at + count) return std::nullopt;
  // Each digit shifts the earlier ones up by four bits: "1F" gives 1 * 16 + 15 = 31. Eight digits
  // would fill the 32 bits; the callers here ask for two or four.
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = automation::HexDigitValue(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// The escape at text[at] (just after the backslash); sets `length` to the bytes it takes.
char16_t ReadEscape(std::string_view text, size_t at, size_t* length) {
  // A backslash as the last byte leaves nothing to look at, so this must come before text[at] is
  // read.
  if (at >= text.size()) throw ValueTextError("the text ends inside an escape");
  *length = 1;
  switch (text[at]) {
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
      std::optional<uint32_t> unit = ReadHexDigits(text, at + 1, 4);
      if (!unit) throw ValueTextError("\\u must be followed by four hexadecimal digits");
      *length = 5;
      // The unit is returned as it stands, even when it is half of a surrogate pair. That lets
      // QuoteText's escaped lone surrogates come back, and two escapes in a row can form a pair.
      return static_cast<char16_t>(*unit);
    }
    case 'x': {
      // Earlier form files wrote other control characters so.
      std::optional<uint32_t> unit = ReadHexDigits(text, at + 1, 2);
      // Below 80 the value is a plain ASCII code, so the one byte and the UTF-16 unit mean the
      // same character.
      if (!unit || *unit >= 0x80)
        throw ValueTextError("\\x must be followed by two hex digits below 80");
      *length = 3;
      return static_cast<char16_t>(*unit);
    }
    default:
      // Starts at at - 1 to show the backslash too, so the caller must pass a position just after
      // one; at is therefore at least 1.
      throw ValueTextError("unknown escape " + QuoteForMessage(text.substr(at - 1, 2)) +
                           " (the escapes are \\\" \\\\ \\n \\r \\t \\uXXXX)");
  }
}

// ---- Numbers.

int64_t ParseInteger(std::string_view token, int64_t low, int64_t high, const char* type) {
  // One leading minus is set aside for the digit check. A plus sign is left in and so refused, and
  // a lone "-" leaves no digits and is refused as well.
  std::string_view digits = token.substr(!token.empty() && token[0] == '-' ? 1 : 0);
  bool well_formed = !digits.empty();
  for (char c : digits) well_formed = well_formed && IsAsciiDigit(c);
  // from_chars would stop at the first foreign character and still report success, reading "12x"
  // as 12. Checking every character first means a successful conversion has used the whole token.
  if (!well_formed) throw ValueTextError(std::string("expected a whole number for ") + type);
  int64_t value = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  // The error code catches numbers too large for 64 bits, the comparisons those outside the
  // requested type. Callers narrow the result with a cast, so the range has to be settled here:
  // 40000 cast to int16_t would become -25536.
  if (result.ec != std::errc() || value < low || value > high) {
    throw ValueTextError(QuoteForMessage(token) + " is outside the range of " + type + " (" +
                         std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return value;
}

// The bits of a floating type, for NaNs whose payload the shortest text does not carry.
template <class Number>
struct FloatBits;
template <>
struct FloatBits<float> {
  using Unsigned = uint32_t;
  // The low 23 bits, 0x7FFFFF.
  static constexpr Unsigned kMantissa = (Unsigned{1} << 23) - 1;
  // An exponent of all ones marks infinity when the mantissa is zero and a NaN when it is not.
  static constexpr Unsigned kExponent = Unsigned{0xFF} << 23;
  static constexpr Unsigned kSign = Unsigned{1} << 31;
};
template <>
struct FloatBits<double> {
  using Unsigned = uint64_t;
  // The low 52 bits, which take at most 13 hex digits when written out.
  static constexpr Unsigned kMantissa = (Unsigned{1} << 52) - 1;
  static constexpr Unsigned kExponent = Unsigned{0x7FF} << 52;
  static constexpr Unsigned kSign = Unsigned{1} << 63;
};

// The shortest text that reads back to the same bits. The standard text of a NaN is only its
// sign, so a NaN other than the usual quiet one also gives its mantissa: "nan(0x1)".
template <class Number>
std::string FormatNumber(Number value) {
  using Bits = FloatBits<Number>;
  if (std::isnan(value)) {
    typename Bits::Unsigned bits;
    // memcpy reads the representation without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&bits, &value, sizeof bits);
    Number usual = std::numeric_limits<Number>::quiet_NaN();
    typename Bits::Unsigned usual_bits;
    std::memcpy(&usual_bits, &usual, sizeof usual_bits);
    std::string text = (bits & Bits::kSign) ? "-nan" : "nan";
    // Compares mantissas alone, since the sign is already in the text. The usual quiet NaN thus
    // stays a bare "nan" or "-nan".
    if ((bits & Bits::kMantissa) == (usual_bits & Bits::kMantissa)) return text;
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, bits & Bits::kMantissa, 16);
    return text + "(0x" + std::string(digits, written.ptr) + ")";
  }
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same value of
  // this very type. A float must therefore not be widened first: 0.1f gives "0.1", but as a double
  // it would give a long tail of digits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// "nan(0x<mantissa>)" as FormatNumber writes it; nullopt for any other text.
template <class Number>
std::optional<Number> ParseNanWithPayload(std::string_view token) {
  using Bits = FloatBits<Number>;
  // The sign is taken off here and put back as a bit at the end, because it stands before "nan"
  // and not inside the brackets.
  bool negative = !token.empty() && token[0] == '-';
  std::string_view body = token.substr(negative ? 1 : 0);
  constexpr std::string_view kOpen = "nan(0x";
  // The length test demands at least one digit between the opening and the bracket: "nan(0x1)" has
  // 8 characters and passes, "nan(0x)" has 7 and does not. It also guarantees that the length
  // computed for the digits below cannot wrap around.
  if (body.size() <= kOpen.size() + 1 ||
      !automation::EqualsIgnoringAsciiCase(body.substr(0, kOpen.size()), kOpen) ||
      body.back() != ')') {
    return std::nullopt;
  }
  std::string_view digits = body.substr(kOpen.size(), body.size() - kOpen.size() - 1);
  typename Bits::Unsigned mantissa = 0;
  for (char c : digits) {
    int digit = automation::HexDigitValue(c);
    // Looks at the value before the shift, so another digit can never push bits out past the
    // mantissa. For a float the largest value let through is 0x7FFFF, which grows to at most
    // 0x7FFFFF.
    if (digit < 0 || mantissa > (Bits::kMantissa >> 4)) return std::nullopt;
    mantissa = (mantissa << 4) | static_cast<typename Bits::Unsigned>(digit);
  }
  if (mantissa == 0 || mantissa > Bits::kMantissa) return std::nullopt;  // 0 would be infinity
  // For a Single, "-nan(0x1)" becomes 0x7F800000 | 0x1 | 0x80000000 = 0xFF800001.
  typename Bits::Unsigned bits = Bits::kExponent | mantissa | (negative ? Bits::kSign : 0);
  Number value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Reads a whole token as a float or double, in fixed or exponent form. The result is rounded
// straight to Number, so a Single is not rounded twice by way of a double.
template <class Number>
Number ParseFloating(std::string_view token, const char* type) {
  // Tried first because from_chars makes no promise to keep the payload of a NaN.
  if (std::optional<Number> nan = ParseNanWithPayload<Number>(token)) return *nan;
  Number value{};
  auto result =
      std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  // The number is well formed but does not fit, such as "1e40" for a Single, so it gets a message
  // of its own.
  if (result.ec == std::errc::result_out_of_range) {
    throw ValueTextError(QuoteForMessage(token) + " is outside the range of " + type);
  }
  // from_chars accepts a valid beginning, so the end pointer must be compared as well; otherwise
  // "1.5x" would pass as 1.5.
  if (result.ec != std::errc() || result.ptr != token.data() + token.size() || token.empty()) {
    throw ValueTextError(std::string("expected a number for ") + type + ", not " +
                         QuoteForMessage(token));
  }
  return value;
}

// Returns the amount as a count of ten-thousandths, the unit a Currency holds: "1.5" gives 15000.
// No floating type is involved at this level, so the count is passed on exactly.
int64_t ParseCurrency(std::string_view token) {
  bool out_of_range = false;
  const std::optional<Currency> value = automation::ParseCurrencyText(token, &out_of_range);
  if (value) return value->ten_thousandths;
  // The flag separates an amount that is too large from text that is not an amount at all; both
  // come back without a value.
  if (out_of_range)
    throw ValueTextError(QuoteForMessage(token) + " is outside the range of Currency");
  throw ValueTextError("expected Currency as digits with at most four decimals, not " +
                       QuoteForMessage(token));
}

// A Date that is a whole second of the calendar is written as one; anything else (fractions of
// a second, -0, values outside the calendar, NaN) as its serial number, which reads back
// exactly.
std::string FormatDate(DATE date) {
  // The range check comes before the date is split into parts. The parts are then joined again,
  // and the calendar form is used only if that yields the same bits, so nothing is lost by
  // dropping a fraction.
  if (automation::DateInRange(date)) {
    std::optional<DATE> whole = automation::DateFromParts(automation::PartsFromDate(date));
    if (whole && SameBits(*whole, date)) return *automation::FormatStoredDate(date);
  }
  return FormatNumber(date);
}

// Reads both forms that FormatDate writes, trying the calendar form before the serial number.
DATE ParseDate(std::string_view token) {
  // Earlier form files put the calendar form in quotes.
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    // The length test above keeps a single quote mark from counting as both the opening and the
    // closing one, which would make size() - 2 wrap around.
    token = token.substr(1, token.size() - 2);
  }
  if (const std::optional<automation::DateParts> parts = automation::ReadStoredDateParts(token)) {
    std::optional<DATE> date = automation::DateFromParts(*parts);
    // Text with the shape of a calendar date but impossible parts stops here and is not tried as a
    // serial number.
    if (!date) throw ValueTextError(QuoteForMessage(token) + " is not a date of the calendar");
    return *date;
  }
  try {
    return ParseFloating<DATE>(token, "Date");
  } catch (const ValueTextError&) {
    // Replaces the message from ParseFloating, which would ask for a number and not mention the
    // calendar form. An out-of-range serial number gets this wording too.
    throw ValueTextError("expected a Date as YYYY-MM-DD HH:MM:SS (or a serial number), not " +
                         QuoteForMessage(token));
  }
}

// Writes two small hex digits per byte with nothing between them: the bytes 10 and 255 give
// "0aff". No bytes give an empty text.
std::string FormatBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) automation::AppendHex(text, byte, 2, automation::HexLetters::kSmall);
  return text;
}

// The reverse of FormatBytes, taking digits of either case. An empty token gives no bytes, and
// blanks between the pairs are refused as non-digits.
std::vector<uint8_t> ParseBytes(std::string_view token) {
  if (token.size() % 2 != 0) throw ValueTextError("Bytes need two hex digits per byte");
  // Checked before the reserve below, so an overlong text is turned away without first allocating
  // room for it.
  if (token.size() / 2 > kMaxPropertyValueLength) {
    throw ValueTextError("the Bytes value is longer than " +
                         std::to_string(kMaxPropertyValueLength) + " bytes");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(token.size() / 2);
  for (size_t i = 0; i < token.size(); i += 2) {
    std::optional<uint32_t> byte = ReadHexDigits(token, i, 2);
    if (!byte) {
      throw ValueTextError("Bytes need two hex digits per byte, not " +
                           QuoteForMessage(token.substr(i, 2)));
    }
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return bytes;
}

// Fills in a raw VARIANT by hand. The tag and bVal must be set together, since readers such as
// FormatStoredValue choose the member by the tag.
Variant MakeByte(uint8_t value) {
  automation::VARIANT raw;
  automation::VariantInit(&raw);
  raw.vt = automation::VT_UI1;
  raw.bVal = value;
  return Variant::Take(&raw);
}

}  // namespace

std::string QuoteForMessage(std::string_view token) {
  std::string out = "\"";
  for (size_t i = 0; i < token.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (token.size() > 40) out += "...";
  out += '"';
  return out;
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result. Text
// made up of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The list must match the cases of FormatStoredValue, which throws for other types. The tag is
// compared whole, so a type with an extra flag such as by-reference does not count as its base
// type.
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
    case automation::VT_ERROR:
    case automation::VT_ARRAY | automation::VT_UI1:
      return true;
    default:
      return false;
  }
}

// Stricter than equality of numbers: an Integer 1 and a Long 1 differ because their tags do, and
// floating values and dates are compared by their bits. Types outside the storable set are never
// identical, not even to themselves.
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
    case automation::VT_ERROR:
      return x.scode == y.scode;
    case automation::VT_ARRAY | automation::VT_UI1:
      // Compares the contents of the arrays; comparing the array pointers would tell apart two
      // copies of the same bytes.
      return a.ToBytes() == b.ToBytes();
    default:
      return false;
  }
}

std::string QuoteText(std::u16string_view text) {
  std::string out = "\"";
  // Runs of characters that stand as themselves go out through the shared UTF-8 encoder; a run
  // never holds a lone surrogate, which has no UTF-8 form and is escaped instead.
  size_t run = 0;
  auto flush = [&](size_t end) {
    if (end > run) out += automation::Utf8FromUtf16(text.substr(run, end - run));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A complete pair is skipped over as a unit and stays in the run. It has to be recognised
    // before the escape test below, which would otherwise escape both halves.
    if (automation::IsHighSurrogate(c) && i + 1 < text.size() &&
        automation::IsLowSurrogate(text[i + 1])) {
      ++i;
      continue;
    }
    const char* named = NamedEscape(c);
    bool escape = named != nullptr || c < 0x20 || c == 0x7F || automation::IsHighSurrogate(c) ||
                  automation::IsLowSurrogate(c);
    if (!escape) continue;
    // The waiting run goes out before the escape to keep the order; the next run then starts after
    // the escaped character.
    flush(i);
    if (named != nullptr) {
      out += named;
    } else {
      out += "\\u";
      automation::AppendHex(out, c, 4);
    }
    run = i + 1;
  }
  // Writes what follows the last escape, or the whole text if there was none.
  flush(text.size());
  out += '"';
  return out;
}

// Decodes a quoted text at the start of `text` and leaves whatever follows the closing quote to
// the caller. On success `consumed` counts the bytes read, both quotes included; on failure it is
// not set. `limit` counts UTF-16 units, so a character outside the basic plane counts as two, and
// a text of exactly `limit` units is accepted.
std::u16string ReadQuotedText(std::string_view text, size_t* consumed, std::string_view what,
                              size_t limit) {
  if (text.empty() || text.front() != '"') {
    throw ValueTextError("expected a quoted text for the " + std::string(what) + ", not " +
                         QuoteForMessage(text));
  }
  auto too_long = [&] {
    return ValueTextError("the " + std::string(what) + " is longer than " + std::to_string(limit) +
                          " characters");
  };
  std::u16string out;
  size_t at = 1;
  while (true) {
    if (at >= text.size())
      throw ValueTextError("the " + std::string(what) + " has no closing quote");
    // Tested on each pass, so an overlong text is given up early instead of being decoded to its
    // end.
    if (out.size() > limit) throw too_long();
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for control
    // characters below.
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      ++at;
      break;
    }
    size_t length = 0;
    if (c == '\\') {
      out += ReadEscape(text, at + 1, &length);
      at += 1 + length;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      throw ValueTextError("a control character in the " + std::string(what) +
                           " must be written as an escape (\\n, \\r, \\t or \\uXXXX)");
    }
    const automation::Utf8Sequence sequence = automation::DecodeUtf8Sequence(text.substr(at));
    if (!sequence.well_formed) throw ValueTextError("the text is not valid UTF-8");
    automation::AppendUtf16(out, sequence.code_point);
    at += sequence.length;
  }
  if (out.size() > limit) throw too_long();
  *consumed = at;
  return out;
}

// Writes the type word, then one blank and the value where there is one. The words must stay those
// that ParseStoredValue compares against.
std::string FormatStoredValue(const Variant& value) {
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
      // to_string takes the byte as a number, so 65 gives "65" and not the letter A.
      return "Byte " + std::to_string(raw.bVal);
    case automation::VT_R4:
      return "Single " + FormatNumber(raw.fltVal);
    case automation::VT_R8:
      return "Double " + FormatNumber(raw.dblVal);
    case automation::VT_CY:
      return "Currency " + automation::CurrencyText(Currency{raw.cyVal});
    case automation::VT_DATE:
      return "Date " + FormatDate(raw.date);
    case automation::VT_BSTR:
      return "String " + QuoteText(automation::BstrView(raw.bstrVal));
    case automation::VT_BOOL:
      return raw.boolVal ? "Boolean True" : "Boolean False";
    case automation::VT_ERROR:
      return "Error " + std::to_string(raw.scode);
    case automation::VT_ARRAY | automation::VT_UI1: {
      std::string hex = FormatBytes(value.ToBytes());
      // Without bytes the type stands alone, with no trailing blank; ParseStoredValue accepts that
      // form.
      return hex.empty() ? "Bytes" : "Bytes " + hex;
    }
    default:
      throw automation::ComError(
          automation::error_number::kTypeMismatch, kPropertySetErrorSource,
          automation::Utf16FromUtf8(
              "A value of type " + automation::TypeName(raw.vt & automation::VT_TYPEMASK, nullptr) +
              " has no stored form (a stored value is a number, a text, a "
              "date, a Boolean, an error value or bytes)."));
  }
}

// The reverse of FormatStoredValue, more lenient about blanks around the parts and the case of the
// type word. The type is the leading run of letters, so "Integer-5" splits into "Integer" and "-5"
// and then fails for want of a blank.
Variant ParseStoredValue(std::string_view text) {
  text = TrimBlanks(text);
  size_t type_end = 0;
  while (type_end < text.size() && IsAsciiLetter(text[type_end])) ++type_end;
  std::string_view type = text.substr(0, type_end);
  std::string_view rest = text.substr(type_end);
  if (type.empty()) {
    throw ValueTextError(
        "expected a type (String, Long, Integer, Byte, Boolean, Date, Currency, Double, Single, "
        "Error, Bytes, Empty or Null), not " +
        QuoteForMessage(text));
  }
  auto nothing_after = [&] {
    // Reads `rest` as it is at the time of the call, so a branch that has used part of it must
    // shorten it first.
    if (!TrimBlanks(rest).empty()) {
      throw ValueTextError("unexpected " + QuoteForMessage(TrimBlanks(rest)) + " after the value");
    }
  };
  // The value after the type and at least one blank.
  auto value_text = [&]() -> std::string_view {
    std::string_view token = TrimBlanks(rest);
    if (rest.empty() || !IsAsciiBlank(rest.front()) || token.empty()) {
      throw ValueTextError("expected a value after the type " + QuoteForMessage(type));
    }
    // Everything up to the end is the token, inner blanks included, because a calendar date
    // contains one. For "Integer 5 6" the parser gets "5 6" and refuses it, so these branches need
    // no nothing_after call.
    return token;
  };
  if (automation::EqualsIgnoringAsciiCase(type, "Empty")) {
    nothing_after();
    return Variant();
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Null")) {
    nothing_after();
    return Variant::Null();
  }
  if (automation::EqualsIgnoringAsciiCase(type, "String")) {
    // Does not go through value_text: the opening quote already marks where the value starts, so a
    // blank before it is optional.
    std::string_view quoted = TrimBlanks(rest);
    size_t consumed = 0;
    std::u16string string = ReadQuotedText(quoted, &consumed, "String value");
    // Moves past the closing quote so that nothing_after looks at the remainder and not at the
    // string itself.
    rest = quoted.substr(consumed);
    nothing_after();
    return Variant::String(string);
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Integer")) {
    return Variant::Integer(
        static_cast<int16_t>(ParseInteger(value_text(), -32768, 32767, "Integer")));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Long")) {
    return Variant::Long(
        static_cast<int32_t>(ParseInteger(value_text(), std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), "Long")));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Byte")) {
    return MakeByte(static_cast<uint8_t>(ParseInteger(value_text(), 0, 255, "Byte")));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Single")) {
    return Variant::Single(ParseFloating<float>(value_text(), "Single"));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Double")) {
    return Variant::Double(ParseFloating<double>(value_text(), "Double"));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Currency")) {
    return Variant::FromCurrency(Currency{ParseCurrency(value_text())});
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Date")) {
    return Variant::Date(ParseDate(value_text()));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Boolean")) {
    std::string_view token = value_text();
    if (automation::EqualsIgnoringAsciiCase(token, "True")) return Variant::Boolean(true);
    if (automation::EqualsIgnoringAsciiCase(token, "False")) return Variant::Boolean(false);
    throw ValueTextError("expected True or False for Boolean, not " + QuoteForMessage(token));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Error")) {
    return Variant::Error(
        static_cast<int32_t>(ParseInteger(value_text(), std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), "an Error value")));
  }
  if (automation::EqualsIgnoringAsciiCase(type, "Bytes")) {
    // No bytes are written as the type alone.
    std::string_view token = TrimBlanks(rest);
    // A token that is not empty means `rest` is not empty either, so front() may be read.
    // "Bytes00ff" is refused here for lack of a blank.
    if (!token.empty() && !IsAsciiBlank(rest.front())) {
      throw ValueTextError("expected a value after the type " + QuoteForMessage(type));
    }
    return Variant::Bytes(ParseBytes(token));
  }
  throw ValueTextError("unknown type " + QuoteForMessage(type) +
                       " (the types are String, Long, Integer, Byte, Boolean, Date, Currency, "
                       "Double, Single, Error, Bytes, Empty and Null)");
}

}  // namespace control_host
