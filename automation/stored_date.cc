#include "automation/stored_date.h"

#include <cstdint>

namespace automation {
namespace {

// Reads the two decimal digits at `pos`; -1 when either is not a digit (a unit below '0'
// wraps to a large value). Written out rather than as a loop: two dates are read on every move.
template <class View>
int TwoDigits(View text, size_t pos) {
  const uint32_t tens = static_cast<uint32_t>(text[pos]) - uint32_t{'0'};
  const uint32_t ones = static_cast<uint32_t>(text[pos + 1]) - uint32_t{'0'};
  return tens <= 9 && ones <= 9 ? static_cast<int>(tens * 10 + ones) : -1;
}

template <class View>
std::optional<DateParts> ReadParts(View text) {
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  DateParts parts;
  const int century = TwoDigits(text, 0);
  const int year_of_century = TwoDigits(text, 2);
  parts.year = century < 0 || year_of_century < 0 ? -1 : century * 100 + year_of_century;
  parts.month = TwoDigits(text, 5);
  parts.day = TwoDigits(text, 8);
  if (text.size() == 19) {
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
      return std::nullopt;
    }
    parts.hour = TwoDigits(text, 11);
    parts.minute = TwoDigits(text, 14);
    parts.second = TwoDigits(text, 17);
  }
  if (parts.year < 0 || parts.month < 0 || parts.day < 0 || parts.hour < 0 || parts.minute < 0 ||
      parts.second < 0) {
    return std::nullopt;
  }
  return parts;
}

template <class View>
std::optional<DATE> Parse(View text) {
  const std::optional<DateParts> parts = ReadParts(text);
  return parts ? DateFromParts(*parts) : std::nullopt;
}

}  // namespace

std::optional<std::string> FormatStoredDate(DATE date) {
  // Times of the first day lie below kMinDate (the fraction counts away from zero), so the
  // range is tested by day, not by comparing with the two ends.
  if (!DateInRange(date)) return std::nullopt;
  const DateParts parts = PartsFromDate(date);
  // Digit by digit rather than through printf, which would cost more than the rest of storing
  // a row (an import stores two dates a row).
  std::string text = "0000-00-00 00:00:00";
  const auto put = [&text](size_t at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) {
      text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, parts.year, 4);
  put(5, parts.month, 2);
  put(8, parts.day, 2);
  put(11, parts.hour, 2);
  put(14, parts.minute, 2);
  put(17, parts.second, 2);
  return text;
}

std::optional<DATE> ParseStoredDate(std::u16string_view text) {
  return Parse(text);
}
std::optional<DATE> ParseStoredDate(std::string_view text) {
  return Parse(text);
}

std::optional<DateParts> ReadStoredDateParts(std::u16string_view text) {
  return ReadParts(text);
}
std::optional<DateParts> ReadStoredDateParts(std::string_view text) {
  return ReadParts(text);
}

}  // namespace automation
