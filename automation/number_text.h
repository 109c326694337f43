// Runtime-internal pieces of the number conversions, shared by the Variant conversions and the
// text parsers: exact decimal values, half-to-even rounding and the Currency arithmetic.
#ifndef AUTOMATION_NUMBER_TEXT_H_
#define AUTOMATION_NUMBER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace automation::number_text {

// An exact decimal: (negative ? -1 : 1) * digits * 10^exponent. `digits` has no leading or
// trailing zeros; zero is the empty digit string.
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// Drops leading and trailing zeros of `value.digits` (moving the exponent), so that any digits
// and exponent become the form the functions below take; zero loses its sign.
void Normalize(Decimal& value);

// Reads a number under locale 1033 (see ParseNumber in variant.h). Throws 13 when the text is
// no number and 6 when a hexadecimal or octal number needs more than 32 bits.
Decimal ParseDecimal(std::u16string_view text);
// The nearest double; throws 6 beyond the double range (values too small read as zero).
double DoubleFromDecimal(const Decimal& value);
// The shortest decimals that read back as the same value. Precondition: finite.
Decimal DecimalFromDouble(double value);
Decimal DecimalFromSingle(float value);
// Ten-thousandths rounded half to even; throws 6 outside the 64-bit range.
Currency CurrencyFromDecimal(const Decimal& value);
// Currency from a double or a float through its shortest decimals, so that 0.1 is exactly 0.1;
// throws 6 for NaN, infinities and values outside the Currency range.
Currency CurrencyFromDouble(double value);
Currency CurrencyFromSingle(float value);

// x rounded half to even; throws 6 for NaN or a result outside lo..hi.
int64_t RoundHalfEven(double x, int64_t lo, int64_t hi);
// A Currency rounded half to even to a whole number.
int64_t RoundCurrency(Currency value);
// Exact Currency sum; throws 6 on overflow.
Currency AddCurrency(Currency a, Currency b);
// The Currency as a double (exact up to 2^53 ten-thousandths, nearest otherwise).
double DoubleFromCurrency(Currency value);

}  // namespace automation::number_text

#endif  // AUTOMATION_NUMBER_TEXT_H_
