// Dates: the serial form, the calendar, the general date form, reading dates from text and the
// clock.
#include "automation/date_time.h"

#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "automation/ascii.h"
#include "automation/error.h"

namespace automation {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Day numbers (days since 30 December 1899) of the first and last day of the range.
constexpr int64_t kFirstDay = -657434;
constexpr int64_t kLastDay = 2958465;

// Days since 1 January 1970 of a proleptic Gregorian date (the well-known era computation).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// 1 January 1970 is day 25569 of the serial count.
constexpr int64_t kUnixEpochDay = 25569;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A date as its day number and the seconds since that day's midnight, rounded to the second.
struct DaySeconds {
  int64_t day;
  int64_t seconds;
};

DaySeconds SplitDate(DATE date) {
  if (!(date > static_cast<double>(kFirstDay) - 1.0)) return {kFirstDay, 0};
  if (!(date < static_cast<double>(kLastDay) + 1.0)) return {kLastDay, kSecondsPerDay - 1};
  const double whole = std::trunc(date);
  // Before the base day the fraction still counts forward from midnight of the day.
  const double fraction = std::fabs(date - whole);
  DaySeconds result{static_cast<int64_t>(whole), std::llround(fraction * kSecondsPerDay)};
  if (result.seconds >= kSecondsPerDay) {
    if (result.day == kLastDay) {
      result.seconds = kSecondsPerDay - 1;
    } else {
      result.seconds -= kSecondsPerDay;
      result.day += 1;
    }
  }
  return result;
}

DATE JoinDate(int64_t day, int64_t seconds) {
  const double fraction = static_cast<double>(seconds) / kSecondsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

void AppendNumber(std::u16string& out, int value, int min_digits) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < min_digits)
    digits.insert(0, min_digits - digits.size(), '0');
  out.append(digits.begin(), digits.end());
}

// ---- Reading dates from text.

struct Token {
  bool is_number;
  int64_t value;             // numbers
  int digits;                // numbers: how many digits were written
  std::u16string_view word;  // words
  char16_t separator;        // before the token: 0 (none), ' ' (blanks only) or the punctuation
};

constexpr size_t kMaxTokens = 10;
constexpr int kMaxNumberDigits = 9;
constexpr size_t kMaxWordLength = 12;

bool IsPunctuation(char16_t c) {
  return c == u'/' || c == u'-' || c == u'.' || c == u',' || c == u':';
}

std::vector<Token> Tokenize(std::u16string_view text) {
  std::vector<Token> tokens;
  char16_t punctuation = 0;
  bool blank = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char16_t c = text[i];
    if (IsAsciiBlank(c)) {
      blank = true;
      ++i;
      continue;
    }
    if (IsPunctuation(c)) {
      if (punctuation != 0) ThrowTypeMismatch();  // "1//2"
      punctuation = c;
      ++i;
      continue;
    }
    Token token{};
    token.separator = punctuation != 0 ? punctuation : blank ? u' ' : 0;
    if (IsAsciiDigit(c)) {
      token.is_number = true;
      for (; i < n && IsAsciiDigit(text[i]); ++i) {
        if (++token.digits > kMaxNumberDigits) ThrowTypeMismatch();
        token.value = token.value * 10 + (text[i] - u'0');
      }
    } else if (IsAsciiLetter(c)) {
      const size_t start = i;
      while (i < n && IsAsciiLetter(text[i])) ++i;
      if (i - start > kMaxWordLength) ThrowTypeMismatch();
      token.word = text.substr(start, i - start);
    } else {
      ThrowTypeMismatch();
    }
    if (tokens.size() == kMaxTokens) ThrowTypeMismatch();
    if (tokens.empty() && punctuation != 0) ThrowTypeMismatch();  // leading punctuation
    tokens.push_back(token);
    punctuation = 0;
    blank = false;
  }
  if (punctuation != 0) ThrowTypeMismatch();  // trailing punctuation
  return tokens;
}

bool WordIs(std::u16string_view word, std::u16string_view name) {
  return EqualsIgnoringAsciiCase(word, name);
}

// 1..12 for a month name, full or its first three letters ("Sept" too); 0 otherwise.
int MonthFromName(std::u16string_view word) {
  static constexpr std::array<std::u16string_view, 12> kNames = {
      u"JANUARY", u"FEBRUARY", u"MARCH",     u"APRIL",   u"MAY",      u"JUNE",
      u"JULY",    u"AUGUST",   u"SEPTEMBER", u"OCTOBER", u"NOVEMBER", u"DECEMBER"};
  for (size_t m = 0; m < kNames.size(); ++m) {
    if (WordIs(word, kNames[m]) || WordIs(word, kNames[m].substr(0, 3)))
      return static_cast<int>(m + 1);
  }
  if (WordIs(word, u"SEPT")) return 9;
  return 0;
}

// 0 for no marker, 1 for AM, 2 for PM.
int MeridiemFromWord(const Token& token) {
  if (token.is_number) return 0;
  if (WordIs(token.word, u"AM")) return 1;
  if (WordIs(token.word, u"PM")) return 2;
  return 0;
}

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
};

// Finds the time in `tokens` (a group at the start or the end), takes it out and returns it.
std::optional<TimeOfDay> ExtractTime(std::vector<Token>& tokens) {
  const size_t n = tokens.size();
  size_t start = n, end = n;
  TimeOfDay time;
  int meridiem = 0;
  for (size_t k = 0; k + 1 < n; ++k) {
    if (tokens[k + 1].separator != u':') continue;
    start = k;
    end = k + 2;
    if (end < n && tokens[end].separator == u':') ++end;
    break;
  }
  if (start == n) {
    // "3 PM": an hour with its marker.
    for (size_t k = 0; k + 1 < n; ++k) {
      if (tokens[k].is_number && MeridiemFromWord(tokens[k + 1]) != 0 &&
          (tokens[k + 1].separator == 0 || tokens[k + 1].separator == u' ')) {
        start = k;
        end = k + 1;
        break;
      }
    }
    if (start == n) return std::nullopt;
  }
  int parts[3] = {0, 0, 0};
  for (size_t k = start; k < end; ++k) {
    const Token& token = tokens[k];
    if (!token.is_number || token.digits > 2) ThrowTypeMismatch();
    parts[k - start] = static_cast<int>(token.value);
  }
  if (end < n && (tokens[end].separator == 0 || tokens[end].separator == u' ')) {
    meridiem = MeridiemFromWord(tokens[end]);
    if (meridiem != 0) ++end;
  }
  time.hour = parts[0];
  time.minute = parts[1];
  time.second = parts[2];
  if (time.minute > 59 || time.second > 59) ThrowTypeMismatch();
  if (meridiem == 0) {
    if (time.hour > 23) ThrowTypeMismatch();
  } else {
    if (time.hour > 12) ThrowTypeMismatch();
    if (time.hour == 12) time.hour = 0;
    if (meridiem == 2) time.hour += 12;
  }
  // Every colon belongs to the time, and the time stands apart from the date by blanks.
  for (size_t k = 0; k < n; ++k)
    if (tokens[k].separator == u':' && (k <= start || k >= end)) ThrowTypeMismatch();
  if (start != 0 && end != n) ThrowTypeMismatch();
  if (start != 0 && tokens[start].separator != u' ') ThrowTypeMismatch();
  if (start == 0 && end != n && tokens[end].separator != u' ') ThrowTypeMismatch();
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(start),
               tokens.begin() + static_cast<std::ptrdiff_t>(end));
  return time;
}

int CurrentYear() {
  return PartsFromDate(Now()).year;
}

// A written year: one or two digits fall in 1930..2029, three or more are taken as written.
int64_t YearFromToken(const Token& token) {
  if (token.digits <= 2) return token.value < 30 ? 2000 + token.value : 1900 + token.value;
  return token.value;
}

bool LooksLikeYear(const Token& token) {
  return token.digits >= 3 || token.value > 31;
}

struct CalendarDay {
  int64_t year, month, day;
};

CalendarDay ReadCalendarDay(const std::vector<Token>& tokens) {
  std::vector<const Token*> numbers;
  int month_from_name = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& token = tokens[k];
    if (k != 0 && token.separator == 0) ThrowTypeMismatch();  // "5Jan"
    if (token.is_number) {
      numbers.push_back(&token);
      continue;
    }
    const int month = MonthFromName(token.word);
    if (month == 0 || month_from_name != 0) ThrowTypeMismatch();
    month_from_name = month;
  }

  CalendarDay result{};
  auto month_day_order = [&](const Token& first, const Token& second) {
    if (first.digits > 2 || second.digits > 2) ThrowTypeMismatch();
    result.month = first.value;
    result.day = second.value;
    // A first part beyond 12 that could be a month when read second is the day.
    if (result.month > 12 && result.day <= 12) std::swap(result.month, result.day);
  };

  if (month_from_name == 0) {
    // Numbers only: one kind of separator between them, no blanks or commas.
    for (size_t k = 1; k < tokens.size(); ++k) {
      const char16_t separator = tokens[k].separator;
      if ((separator != u'/' && separator != u'-' && separator != u'.') ||
          separator != tokens[1].separator)
        ThrowTypeMismatch();
    }
    if (numbers.size() == 3) {
      if (numbers[0]->digits >= 3) {  // year first: 1999-01-05
        if (numbers[1]->digits > 2 || numbers[2]->digits > 2) ThrowTypeMismatch();
        result = {numbers[0]->value, numbers[1]->value, numbers[2]->value};
      } else {
        month_day_order(*numbers[0], *numbers[1]);
        result.year = YearFromToken(*numbers[2]);
      }
    } else if (numbers.size() == 2) {
      if (tokens[1].separator == u'.') ThrowTypeMismatch();  // "12.5" is a number, not a date
      if (numbers[0]->digits >= 3) {                         // 1999/1
        if (numbers[1]->digits > 2) ThrowTypeMismatch();
        result = {numbers[0]->value, numbers[1]->value, 1};
      } else if (LooksLikeYear(*numbers[1])) {  // 1/1999
        result = {YearFromToken(*numbers[1]), numbers[0]->value, 1};
      } else {  // 1/5 of this year
        month_day_order(*numbers[0], *numbers[1]);
        result.year = CurrentYear();
      }
    } else {
      ThrowTypeMismatch();  // a number alone is no date
    }
  } else {
    result.month = month_from_name;
    if (numbers.size() == 2) {
      const Token* day = numbers[0];
      const Token* year = numbers[1];
      if (LooksLikeYear(*numbers[0])) std::swap(day, year);  // 1999 Jan 5
      if (day->digits > 2) ThrowTypeMismatch();
      result.day = day->value;
      result.year = YearFromToken(*year);
    } else if (numbers.size() == 1) {
      if (LooksLikeYear(*numbers[0])) {  // January 1999
        result.year = YearFromToken(*numbers[0]);
        result.day = 1;
      } else {  // 5 January of this year
        result.day = numbers[0]->value;
        result.year = CurrentYear();
      }
    } else {
      ThrowTypeMismatch();
    }
  }
  if (result.month < 1 || result.month > 12) ThrowTypeMismatch();
  // A well-formed date beyond the range overflows; an impossible day is no date.
  if (result.year < 100 || result.year > 9999) ThrowOverflow();
  if (result.day < 1 ||
      result.day > DaysInMonth(static_cast<int>(result.year), static_cast<int>(result.month)))
    ThrowTypeMismatch();
  return result;
}

class SystemClockImpl final : public Clock {
 public:
  DATE Now() const override {
    // The precise wall clock: time() may read a coarse copy that the kernel updates once a
    // tick, so just after a second begins it can still give the second before, behind a caller
    // that reads the time itself.
    timespec wall{};
    if (clock_gettime(CLOCK_REALTIME, &wall) != 0) throw ComError(error_number::kOverflow);
    const std::time_t now = wall.tv_sec;
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) throw ComError(error_number::kOverflow);
    DateParts parts;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    const std::optional<DATE> date = DateFromParts(parts);
    if (!date) ThrowOverflow();
    return *date;
  }
};

}  // namespace

bool DateInRange(DATE date) {
  return date > static_cast<double>(kFirstDay) - 1.0 && date < static_cast<double>(kLastDay) + 1.0;
}

std::optional<DATE> DateFromParts(const DateParts& parts) {
  if (parts.year < 100 || parts.year > 9999 || parts.month < 1 || parts.month > 12 ||
      parts.day < 1 || parts.day > DaysInMonth(parts.year, parts.month) || parts.hour < 0 ||
      parts.hour > 23 || parts.minute < 0 || parts.minute > 59 || parts.second < 0 ||
      parts.second > 59)
    return std::nullopt;
  const int64_t day = DaysFromCivil(parts.year, parts.month, parts.day) + kUnixEpochDay;
  return JoinDate(day, parts.hour * 3600 + parts.minute * 60 + parts.second);
}

DateParts PartsFromDate(DATE date) {
  const DaySeconds split = SplitDate(date);
  DateParts parts;
  CivilFromDays(split.day - kUnixEpochDay, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(split.seconds / 3600);
  parts.minute = static_cast<int>(split.seconds / 60 % 60);
  parts.second = static_cast<int>(split.seconds % 60);
  return parts;
}

const Clock& SystemClock() {
  static const SystemClockImpl clock;
  return clock;
}

DATE Now(const Clock* clock) {
  return (clock != nullptr ? *clock : SystemClock()).Now();
}

std::u16string FormatGeneralDate(DATE date) {
  if (!DateInRange(date)) ThrowOverflow();
  const DaySeconds split = SplitDate(date);
  const DateParts parts = PartsFromDate(date);
  std::u16string out;
  const bool show_date = split.day != 0;
  const bool show_time = split.day == 0 || split.seconds != 0;
  if (show_date) {
    AppendNumber(out, parts.month, 1);
    out += u'/';
    AppendNumber(out, parts.day, 1);
    out += u'/';
    AppendNumber(out, parts.year, 4);
  }
  if (show_time) {
    if (show_date) out += u' ';
    const int hour12 = parts.hour % 12 == 0 ? 12 : parts.hour % 12;
    AppendNumber(out, hour12, 1);
    out += u':';
    AppendNumber(out, parts.minute, 2);
    out += u':';
    AppendNumber(out, parts.second, 2);
    out += parts.hour < 12 ? u" AM" : u" PM";
  }
  return out;
}

DATE ParseDate(std::u16string_view text) {
  std::vector<Token> tokens = Tokenize(text);
  if (tokens.empty()) ThrowTypeMismatch();
  const std::optional<TimeOfDay> time = ExtractTime(tokens);
  const int64_t seconds = time ? time->hour * 3600 + time->minute * 60 + time->second : 0;
  if (tokens.empty()) return JoinDate(0, seconds);  // a time alone has a zero date part
  const CalendarDay calendar = ReadCalendarDay(tokens);
  const int64_t day = DaysFromCivil(calendar.year, calendar.month, calendar.day) + kUnixEpochDay;
  return JoinDate(day, seconds);
}

DATE TimeValue(std::u16string_view text) {
  const DaySeconds split = SplitDate(ParseDate(text));
  return JoinDate(0, split.seconds);
}

int64_t DateDiffSeconds(DATE earlier, DATE later) {
  if (!DateInRange(earlier) || !DateInRange(later)) ThrowOverflow();
  const DaySeconds a = SplitDate(earlier);
  const DaySeconds b = SplitDate(later);
  return (b.day - a.day) * kSecondsPerDay + (b.seconds - a.seconds);
}

bool IsDate(const Variant& value) {
  try {
    const Variant plain = value.Dereferenced();
    switch (plain.type()) {
      case VT_DATE:
      case VT_UI1:
      case VT_I2:
      case VT_I4:
      case VT_R4:
      case VT_R8:
      case VT_CY:
        return DateInRange(plain.ToDouble());
      case VT_BSTR:
        ParseDate(BstrView(plain.raw().bstrVal));
        return true;
      default:
        return false;
    }
  } catch (const ComError&) {
    return false;
  }
}

}  // namespace automation
