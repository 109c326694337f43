/*
 * Writes a Currency as decimal text and reads it back in integer arithmetic. The writer splits the
 * magnitude at 10000 into whole units and decimals; the reader runs both digit groups together
 * into one integer. Each keeps the sign apart from an unsigned magnitude.
 */
#include "automation/currency_text.h"

#include <cstdint>

namespace automation {

std::string CurrencyText(Currency value, CurrencyTextForm form) {
  constexpr int kMostDecimals = kCurrencyDecimals;
  const bool negative = value.ten_thousandths < 0;
  // Through unsigned arithmetic, so that the most negative amount has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.ten_thousandths)
                                      : static_cast<uint64_t>(value.ten_thousandths);
  std::string whole = std::to_string(magnitude / 10000);
  if (form.thousands_separators) {
    // Working from the right keeps the remaining positions valid: "1234567" gets a comma at 4,
    // then at 1. The index is signed because a short number starts below zero.
    for (ptrdiff_t at = static_cast<ptrdiff_t>(whole.size()) - 3; at > 0; at -= 3)
      whole.insert(static_cast<size_t>(at), 1, ',');
  }
  std::string decimals = std::to_string(magnitude % 10000);
  // Restores the leading zeros that to_string drops: a remainder of 1 becomes "0001".
  decimals.insert(0, kMostDecimals - decimals.size(), '0');
  // Clamped to 0..4. Only zeros past this length are dropped: with 2, "5000" becomes "50" but
  // "2345" stays.
  const size_t keep = static_cast<size_t>(
      form.minimum_decimals < 0
          ? 0
          : (form.minimum_decimals > kMostDecimals ? kMostDecimals : form.minimum_decimals));
  while (decimals.size() > keep && decimals.back() == '0') decimals.pop_back();
  std::string text = negative ? "-" : "";
  text += whole;
  if (!decimals.empty()) {
    text += '.';
    text += decimals;
  }
  return text;
}

std::optional<Currency> ParseCurrencyText(std::string_view text, bool* out_of_range) {
  if (out_of_range != nullptr) *out_of_range = false;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // "12" and "12." both leave `decimals` empty; only the point tells them apart.
  if (whole.empty() || decimals.size() > 4 ||
      (point != std::string_view::npos && decimals.empty())) {
    return std::nullopt;
  }
  for (std::string_view part : {whole, decimals}) {
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  constexpr uint64_t kMostNegative = uint64_t{1} << 63;  // the magnitude of the smallest amount
  uint64_t magnitude = 0;
  bool beyond = false;
  const auto add_digit = [&](char c) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude cannot wrap: after 922337203685477580 an 8 still
    // fits and a 9 does not.
    if (magnitude > (kMostNegative - digit) / 10) beyond = true;
    if (!beyond) magnitude = magnitude * 10 + digit;
  };
  for (char c : whole) add_digit(c);
  // Missing decimals count as zeros: "12.5" adds 5, 0, 0, 0 and gives 125000.
  for (size_t i = 0; i < 4; ++i) add_digit(i < decimals.size() ? decimals[i] : '0');
  if (beyond || (!negative && magnitude == kMostNegative)) {
    if (out_of_range != nullptr) *out_of_range = true;
    return std::nullopt;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64_t.
  return Currency{negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude)};
}

}  // namespace automation
