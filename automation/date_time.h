// The date and time services: "now" from a replaceable clock, the general date form and back,
// the time value of a text, the difference of two dates in whole seconds, and the validity test.
//
// A Date is a double counting days since 30 December 1899; the fraction is the time of day.
// For dates before the base day the fraction still counts forward from midnight of the day
// (-1.25 is 29 December 1899, 06:00), as the Automation rules have it.
#ifndef AUTOMATION_DATE_TIME_H_
#define AUTOMATION_DATE_TIME_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace automation {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

constexpr DATE kMinDate = -657434.0;            // 1 January 100, 00:00:00
constexpr DATE kMaxDate = 2958465.99998842592;  // 31 December 9999, 23:59:59
// Later times of 1 January 100 lie below kMinDate (-657434.5 is noon of that day), so test a
// value with DateInRange, not by comparing it with these two.

// True when `date` falls on a day from 1 January 100 to 31 December 9999, at any time of the day
// (-657435 < date < 2958466); false for NaN and everything beyond.
bool DateInRange(DATE date);

// nullopt when a part is out of range or the day lies outside 100..9999.
std::optional<DATE> DateFromParts(const DateParts& parts);
// The parts of a Date, rounded to the whole second (a time that rounds up to the next midnight
// gives that midnight, except past the last second of 9999, which stays at 23:59:59).
// Precondition: DateInRange(date); a date outside gives the nearest end of the range.
DateParts PartsFromDate(DATE date);

// Where "now" comes from. A host replaces it (the headless host answers with its virtual
// clock); without one the system clock serves. Now() is local time to the whole second.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DATE Now() const = 0;
};
const Clock& SystemClock();
// Local date and time to the whole second, from `clock` when given, else the system clock.
DATE Now(const Clock* clock = nullptr);

// General date form: "1/1/1980" at midnight, "3:04:05 PM" with a zero date part,
// "1/1/1980 3:04:05 PM" otherwise.
std::u16string FormatGeneralDate(DATE date);
// Month/day/year with one- or two-digit parts, two-digit years 30-99 -> 19xx and 00-29 -> 20xx,
// four-digit years, "YYYY-MM-DD", month names ("January 5, 1999", "5 Jan 1999"), a time with or
// without AM/PM alone or after the date. Throws 13 when the text is no date.
DATE ParseDate(std::u16string_view text);
// The time-of-day part of a text read as a date, with a zero date part. Throws 13.
DATE TimeValue(std::u16string_view text);
// (later - earlier) in whole seconds, each operand first rounded to the whole second.
int64_t DateDiffSeconds(DATE earlier, DATE later);
// The date-validity test: true for a Date in range, a string that reads as a date, and a
// number in the Date range; false for Null, Empty, Boolean, objects and everything else.
bool IsDate(const Variant& value);

}  // namespace automation

#endif  // AUTOMATION_DATE_TIME_H_
