// Currency as exact text and back: the one form of an amount in messages, stored files and
// exports. Never through a floating-point number, so every amount from -922337203685477.5808 to
// 922337203685477.5807 is written and read to the ten-thousandth.
#ifndef AUTOMATION_CURRENCY_TEXT_H_
#define AUTOMATION_CURRENCY_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace automation {

// A Currency holds ten-thousandths: four decimals.
inline constexpr int kCurrencyDecimals = 4;

// How an amount is written. The plain form (the default) is the conversion to String: no
// trailing zeros, no grouping ("12.5", "-0.0001", "3"). A file or a person may want cents:
// {2} gives "12.50", "3.00", "-0.0001"; {2, true} groups the whole units: "1,234.50".
struct CurrencyTextForm {
  int minimum_decimals =
      0;  // 0 to kCurrencyDecimals; decimals beyond these are written only when not zero
  bool thousands_separators = false;
};

// "-" for a negative amount, the whole units, then "." and the decimals (at most four).
std::string CurrencyText(Currency value, CurrencyTextForm form = {});

// Reads the exact form back: an optional "-", one or more digits, optionally "." and one to four
// digits; nothing else (no blanks, "+", grouping or exponent). nullopt for any other text; then
// `*out_of_range`, when given, tells whether the text was well formed but beyond the range.
std::optional<Currency> ParseCurrencyText(std::string_view text, bool* out_of_range = nullptr);

}  // namespace automation

#endif  // AUTOMATION_CURRENCY_TEXT_H_
