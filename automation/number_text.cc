// Numbers and their text under locale 1033.
#include "automation/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "automation/ascii.h"
#include "automation/currency_text.h"
#include "automation/error.h"
#include "automation/hex.h"

namespace automation::number_text {

namespace {

// Exponents beyond this read the same as infinitely large or small ones; saturating keeps the
// arithmetic in range whatever the text.
constexpr int64_t kExponentLimit = 1'000'000'000;

// "&H1F" and "&O17": 16-bit when the value fits four hexadecimal digits, 32-bit otherwise, each
// read as the signed number of those bits.
Decimal ParseRadixInteger(std::u16string_view text, size_t i) {
  const size_t n = text.size();
  if (i + 1 >= n) ThrowTypeMismatch();
  const char16_t marker = text[i + 1];
  int radix;
  if (marker == u'H' || marker == u'h')
    radix = 16;
  else if (marker == u'O' || marker == u'o')
    radix = 8;
  else
    ThrowTypeMismatch();
  i += 2;
  uint64_t value = 0;
  size_t digit_count = 0;
  bool too_big = false;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    // Any decimal digit belongs to the number (an 8 or 9 in an octal one is a mismatch), the
    // letters a-f only to a hexadecimal one.
    const int digit = radix == 16 ? HexDigitValue(c) : IsAsciiDigit(c) ? c - u'0' : -1;
    if (digit < 0) break;
    if (digit >= radix) ThrowTypeMismatch();
    ++digit_count;
    if (!too_big) {
      value = value * radix + digit;
      if (value > 0xFFFFFFFFu) too_big = true;
    }
  }
  while (i < n && IsAsciiBlank(text[i])) ++i;
  if (digit_count == 0 || i != n) ThrowTypeMismatch();
  if (too_big) ThrowOverflow();
  int64_t signed_value;
  if (value <= 0xFFFFu)
    signed_value = static_cast<int16_t>(static_cast<uint16_t>(value));
  else
    signed_value = static_cast<int32_t>(static_cast<uint32_t>(value));
  Decimal result;
  result.negative = signed_value < 0;
  result.digits = std::to_string(signed_value < 0 ? -signed_value : signed_value);
  Normalize(result);
  return result;
}

// Shortest digits of a finite value from to_chars' scientific form "d.ddde+XX".
Decimal DecimalFromScientific(std::string_view text) {
  Decimal result;
  size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    result.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i)
    if (text[i] != '.') result.digits += text[i];
  int exponent = 0;
  if (i < text.size()) {
    size_t start = i + 1;
    if (start < text.size() && text[start] == '+') ++start;  // from_chars takes no '+'
    std::from_chars(text.data() + start, text.data() + text.size(), exponent);
  }
  result.exponent = exponent - static_cast<int64_t>(result.digits.size() - 1);
  const bool negative = result.negative;
  Normalize(result);
  result.negative = negative && !result.digits.empty();
  return result;
}

std::u16string Ascii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// The shortest digits that read back as the same finite value.
template <class Number>
Decimal DecimalShortest(Number value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return DecimalFromScientific(std::string_view(buffer, result.ptr - buffer));
}

// The digits of a finite value rounded (half to even on its exact binary value) to
// `significant_digits`, without trailing zeros.
template <class Number>
Decimal DecimalRounded(Number value, int significant_digits) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, significant_digits - 1);
  return DecimalFromScientific(std::string_view(buffer, result.ptr - buffer));
}

// Plain notation from 1E-11 up to (not including) 10^significant_digits, so that plain
// notation never shows a digit beyond the significant ones; else the exponent form with a sign
// and at least two digits ("5.6789E-12", "1E+15"). The notation follows the rounded value:
// 999999999999999.9 shows as "1E+15".
std::u16string FormatDisplay(const Decimal& value, int significant_digits) {
  constexpr int64_t kSmallestPlainExponent = -11;
  if (value.digits.empty()) return u"0";
  const int64_t digit_count = static_cast<int64_t>(value.digits.size());
  const int64_t scientific_exponent = value.exponent + digit_count - 1;
  std::string out;
  if (value.negative) out += '-';
  if (scientific_exponent >= kSmallestPlainExponent && scientific_exponent < significant_digits) {
    if (scientific_exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-scientific_exponent - 1), '0');
      out += value.digits;
    } else {
      const int64_t integer_digits = scientific_exponent + 1;
      if (integer_digits >= digit_count) {
        out += value.digits;
        out.append(static_cast<size_t>(integer_digits - digit_count), '0');
      } else {
        out.append(value.digits, 0, static_cast<size_t>(integer_digits));
        out += '.';
        out.append(value.digits, static_cast<size_t>(integer_digits));
      }
    }
  } else {
    out += value.digits[0];
    if (digit_count > 1) {
      out += '.';
      out.append(value.digits, 1);
    }
    out += 'E';
    out += scientific_exponent < 0 ? '-' : '+';
    const int64_t magnitude = scientific_exponent < 0 ? -scientific_exponent : scientific_exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return Ascii(out);
}

std::u16string FormatNonFinite(double value) {
  if (std::isnan(value)) return u"NaN";
  return value < 0 ? u"-Infinity" : u"Infinity";
}

}  // namespace

void Normalize(Decimal& value) {
  size_t first = value.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = Decimal{};
    return;
  }
  value.digits.erase(0, first);
  size_t last = value.digits.find_last_not_of('0');
  value.exponent += static_cast<int64_t>(value.digits.size() - 1 - last);
  value.digits.resize(last + 1);
}

Decimal ParseDecimal(std::u16string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsAsciiBlank(text[i])) ++i;
  if (i < n && text[i] == u'&') return ParseRadixInteger(text, i);

  Decimal result;
  bool sign_seen = false;
  bool parenthesised = false;
  bool currency_seen = false;
  // One sign, leading or trailing, and none beside parentheses.
  const auto take_sign = [&](char16_t c) {
    if ((c != u'+' && c != u'-') || sign_seen || parenthesised) return false;
    sign_seen = true;
    result.negative = c == u'-';
    return true;
  };
  // Leading sign, opening parenthesis and currency sign, in any order, each at most once, with
  // blanks between them.
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (IsAsciiBlank(c) || take_sign(c)) continue;
    if (c == u'(' && !sign_seen && !parenthesised) {
      parenthesised = true;
      result.negative = true;
    } else if (c == u'$' && !currency_seen) {
      currency_seen = true;
    } else {
      break;
    }
  }

  // Mantissa: digits with thousands separators between digits, then an optional fraction.
  bool any_digit = false;
  int64_t exponent = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (IsAsciiDigit(c)) {
      any_digit = true;
      result.digits += static_cast<char>(c);
    } else if (c == u',' && any_digit && i + 1 < n && IsAsciiDigit(text[i + 1])) {
      continue;
    } else {
      break;
    }
  }
  if (i < n && text[i] == u'.') {
    for (++i; i < n && IsAsciiDigit(text[i]); ++i) {
      any_digit = true;
      result.digits += static_cast<char>(text[i]);
      --exponent;
    }
  }
  if (!any_digit) ThrowTypeMismatch();

  if (i < n && (text[i] == u'E' || text[i] == u'e' || text[i] == u'D' || text[i] == u'd')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) exponent_negative = text[i++] == u'-';
    if (i >= n || !IsAsciiDigit(text[i])) ThrowTypeMismatch();
    int64_t written = 0;
    for (; i < n && IsAsciiDigit(text[i]); ++i)
      written = std::min(written * 10 + (text[i] - u'0'), kExponentLimit);
    exponent += exponent_negative ? -written : written;
  }

  // Trailing blanks, a trailing sign or the closing parenthesis.
  bool closed = !parenthesised;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (IsAsciiBlank(c) || take_sign(c)) continue;
    if (c == u')' && !closed) {
      closed = true;
    } else {
      ThrowTypeMismatch();
    }
  }
  if (!closed) ThrowTypeMismatch();

  result.exponent = exponent;
  const bool negative = result.negative;
  Normalize(result);
  result.negative = negative && !result.digits.empty();
  return result;
}

double DoubleFromDecimal(const Decimal& value) {
  if (value.digits.empty()) return 0.0;
  const int64_t scientific_exponent =
      value.exponent + static_cast<int64_t>(value.digits.size()) - 1;
  if (scientific_exponent > 308) ThrowOverflow();
  if (scientific_exponent < -400) return value.negative ? -0.0 : 0.0;
  std::string text = value.digits;
  text += 'e';
  text += std::to_string(value.exponent);
  double result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    if (scientific_exponent > 0) ThrowOverflow();
    result = 0.0;
  } else if (std::isinf(result)) {
    ThrowOverflow();
  }
  return value.negative ? -result : result;
}

Decimal DecimalFromDouble(double value) {
  return DecimalShortest(value);
}

Decimal DecimalFromSingle(float value) {
  return DecimalShortest(value);
}

Currency CurrencyFromDecimal(const Decimal& value) {
  if (value.digits.empty()) return Currency{0};
  const int64_t digit_count = static_cast<int64_t>(value.digits.size());
  const int64_t shift = value.exponent + 4;  // power of ten applied to the digits
  const int64_t kept = shift >= 0 ? digit_count : digit_count + shift;
  // 2^63 has 19 digits; anything with more integer digits than that overflows.
  if (kept + (shift > 0 ? shift : 0) > 19) ThrowOverflow();
  unsigned __int128 magnitude = 0;
  for (int64_t k = 0; k < kept; ++k) magnitude = magnitude * 10 + (value.digits[k] - '0');
  for (int64_t k = 0; k < shift; ++k) magnitude *= 10;
  if (kept < digit_count) {
    // Half to even on the dropped digits.
    const int64_t dropped_start = kept < 0 ? 0 : kept;
    bool round_up = false;
    if (kept >= 0) {
      const char first = value.digits[dropped_start];
      const bool rest_nonzero = dropped_start + 1 < digit_count;  // no trailing zeros are kept
      if (first > '5' || (first == '5' && rest_nonzero))
        round_up = true;
      else if (first == '5')
        round_up = (magnitude & 1) != 0;
    }
    if (round_up) ++magnitude;
  }
  const unsigned __int128 limit =
      value.negative ? (unsigned __int128)INT64_MAX + 1 : (unsigned __int128)INT64_MAX;
  if (magnitude > limit) ThrowOverflow();
  if (value.negative) return Currency{static_cast<int64_t>(-static_cast<__int128>(magnitude))};
  return Currency{static_cast<int64_t>(magnitude)};
}

Currency CurrencyFromDouble(double value) {
  if (!std::isfinite(value)) ThrowOverflow();
  return CurrencyFromDecimal(DecimalFromDouble(value));
}

Currency CurrencyFromSingle(float value) {
  if (!std::isfinite(value)) ThrowOverflow();
  return CurrencyFromDecimal(DecimalFromSingle(value));
}

int64_t RoundHalfEven(double x, int64_t lo, int64_t hi) {
  // The bounds are far inside the range where doubles are whole numbers, so the comparisons
  // and the subtraction below are exact.
  if (!(x > static_cast<double>(lo) - 1.0 && x < static_cast<double>(hi) + 1.0)) ThrowOverflow();
  const double floor = std::floor(x);
  const double fraction = x - floor;
  double rounded = floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded += 1.0;
  const auto result = static_cast<int64_t>(rounded);
  if (result < lo || result > hi) ThrowOverflow();
  return result;
}

int64_t RoundCurrency(Currency value) {
  int64_t whole = value.ten_thousandths / 10000;
  const int64_t rest = value.ten_thousandths % 10000;
  const int64_t step = value.ten_thousandths < 0 ? -1 : 1;
  const int64_t half = rest < 0 ? -rest : rest;
  if (half > 5000 || (half == 5000 && (whole % 2) != 0)) whole += step;
  return whole;
}

Currency AddCurrency(Currency a, Currency b) {
  int64_t sum;
  if (__builtin_add_overflow(a.ten_thousandths, b.ten_thousandths, &sum)) ThrowOverflow();
  return Currency{sum};
}

double DoubleFromCurrency(Currency value) {
  return static_cast<double>(value.ten_thousandths) / 10000.0;
}

}  // namespace automation::number_text

namespace automation {

double ParseNumber(std::u16string_view text) {
  return number_text::DoubleFromDecimal(number_text::ParseDecimal(text));
}

std::u16string FormatDouble(double value) {
  if (!std::isfinite(value)) return number_text::FormatNonFinite(value);
  constexpr int kDoubleDigits = 15;
  return number_text::FormatDisplay(number_text::DecimalRounded(value, kDoubleDigits),
                                    kDoubleDigits);
}

std::u16string FormatSingle(float value) {
  if (!std::isfinite(value)) return number_text::FormatNonFinite(value);
  constexpr int kSingleDigits = 7;
  return number_text::FormatDisplay(number_text::DecimalRounded(value, kSingleDigits),
                                    kSingleDigits);
}

std::u16string FormatCurrency(Currency value) {
  return number_text::Ascii(CurrencyText(value));
}

}  // namespace automation
