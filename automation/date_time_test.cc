/*
 * Checks the date services against fixed tables of serial numbers, texts and error numbers, mostly
 * in both directions: parts to serial and back, date to text and back. Expected values come from
 * two small helpers, one going through DateFromParts and one doing plain arithmetic, so the first
 * test, which compares DateFromParts with literal serials, underpins the tables built later.
 * Refusals are compared by ComError number, where 13 means the text is no date and 6 means the
 * date lies beyond the range. The clock tests come last: one uses a fixed clock, and one races the
 * system clock against clock_gettime until a second has turned.
 */
#include "automation/date_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "automation/error.h"

namespace automation {
namespace {

// Parts that form no date record a failure without stopping the test, and 0 stands in for the
// result, so a case table can still be built to its end.
DATE At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  const std::optional<DATE> date = DateFromParts({year, month, day, hour, minute, second});
  if (!date) ADD_FAILURE() << "no such date " << year << "-" << month << "-" << day;
  return date.value_or(0);
}

// Seconds since midnight as a Date with a zero date part.
DATE TimeOnly(int hour, int minute, int second) {
  // The floating divisor keeps the fraction: 15:04:05 is 54245 seconds, giving 54245 / 86400.0,
  // where an integer division would give 0. Parts are not range-checked here.
  return (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Returns 0 when the text parses, so 0 in a comparison means "accepted". Only ComError is caught;
// another exception type would escape and fail the test.
int32_t ErrorOf(const std::u16string& text) {
  try {
    ParseDate(text);
  } catch (const ComError& error) {
    return error.number();
  }
  return 0;
}

TEST(DateParts, SerialValuesMatchTheCalendar) {
  struct Case {
    DateParts parts;
    DATE serial;
  };
  // Each pair is checked in both directions, so a serial must be the exact form DateFromParts
  // yields. For -1.25 the whole part -1 selects 29 December and 0.25 of a day adds six hours.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},       {{1899, 12, 31, 0, 0, 0}, 1.0},
      {{1980, 1, 1, 0, 0, 0}, 29221.0},     {{1980, 1, 1, 18, 0, 0}, 29221.75},
      {{1899, 12, 29, 6, 0, 0}, -1.25},  // before the base day the fraction counts forward
      {{1899, 12, 30, 12, 0, 0}, 0.5},      {{100, 1, 1, 0, 0, 0}, kMinDate},
      {{9999, 12, 31, 0, 0, 0}, 2958465.0}, {{2000, 2, 29, 0, 0, 0}, 36585.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::optional<DATE> serial = DateFromParts(c.parts);
    // Must be the ASSERT form: it leaves the test before an empty optional is dereferenced below.
    ASSERT_TRUE(serial);
    EXPECT_DOUBLE_EQ(*serial, c.serial);
    // Starts from the table's serial, not the computed one, so an error in one direction cannot
    // cancel an error in the other.
    const DateParts back = PartsFromDate(c.serial);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
    EXPECT_EQ(back.minute, c.parts.minute);
    EXPECT_EQ(back.second, c.parts.second);
  }
  const DateParts last = PartsFromDate(kMaxDate);
  EXPECT_EQ(last.year, 9999);
  // 23:59:59 is 86399 seconds into the day, so one comparison covers all three time parts.
  EXPECT_EQ(last.hour * 3600 + last.minute * 60 + last.second, 86399);
}

TEST(DateParts, RejectsPartsOutOfRange) {
  const DateParts bad[] = {
      {1900, 2, 29, 0, 0, 0},  // 1900 is no leap year
      {2001, 2, 29, 0, 0, 0}, {2001, 4, 31, 0, 0, 0}, {99, 12, 31, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0}, {2000, 0, 1, 0, 0, 0},  {2000, 13, 1, 0, 0, 0},
      {2000, 1, 0, 0, 0, 0},  {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0},
      {2000, 1, 1, 0, 0, 60}, {2000, 1, 1, -1, 0, 0},
  };
  for (const DateParts& parts : bad)
    EXPECT_FALSE(DateFromParts(parts))
        << parts.year << "-" << parts.month << "-" << parts.day << " " << parts.hour << ":"
        << parts.minute << ":" << parts.second;
}

TEST(DateParts, RoundsToTheWholeSecond) {
  // 86399.6 seconds round to 86400, a full day, so the result must carry into 2 January rather
  // than show an hour of 24.
  const DateParts almost_midnight = PartsFromDate(29221.0 + 86399.6 / 86400);
  EXPECT_EQ(almost_midnight.day, 2);
  EXPECT_EQ(almost_midnight.hour, 0);
  const DateParts before_base = PartsFromDate(-1.0 - 86399.6 / 86400);  // end of 29 December
  EXPECT_EQ(before_base.month, 12);
  EXPECT_EQ(before_base.day, 30);
  EXPECT_EQ(before_base.hour, 0);
  // Each operand is rounded before the subtraction: 0.4 of a second falls back to 10:00:00 and 0.6
  // moves on to 10:00:01.
  EXPECT_EQ(DateDiffSeconds(At(2024, 3, 1, 10), At(2024, 3, 1, 10) + 0.4 / 86400), 0);
  EXPECT_EQ(DateDiffSeconds(At(2024, 3, 1, 10), At(2024, 3, 1, 10) + 0.6 / 86400), 1);
}

TEST(ParseDate, ReadsEachAcceptedForm) {
  struct Case {
    std::u16string text;
    DATE expected;
  };
  // The two-digit year pivot is pinned from both sides: 29 gives 2029 and 30 gives 1930. A month
  // and year without a day mean the first of that month, and a time alone keeps a zero date part.
  const Case cases[] = {
      {u"1/1/1980", At(1980, 1, 1)},
      {u"  1/1/1980  ", At(1980, 1, 1)},
      {u"01/05/1999", At(1999, 1, 5)},
      {u"12/31/99", At(1999, 12, 31)},
      {u"1/1/29", At(2029, 1, 1)},
      {u"1/1/30", At(1930, 1, 1)},
      {u"1/1/00", At(2000, 1, 1)},
      {u"3-4-2005", At(2005, 3, 4)},
      {u"3.4.2005", At(2005, 3, 4)},
      {u"1999-01-05", At(1999, 1, 5)},
      {u"1999/1/5", At(1999, 1, 5)},
      {u"2/29/2000", At(2000, 2, 29)},
      {u"2/29/2004", At(2004, 2, 29)},
      {u"1/1/100", At(100, 1, 1)},
      {u"12/31/9999", At(9999, 12, 31)},
      {u"13/1/2000", At(2000, 1, 13)},  // a first part beyond 12 is the day
      {u"January 5, 1999", At(1999, 1, 5)},
      {u"jan 5 1999", At(1999, 1, 5)},
      {u"5 Jan 1999", At(1999, 1, 5)},
      {u"5-JAN-99", At(1999, 1, 5)},
      {u"Sept 9, 2001", At(2001, 9, 9)},
      {u"1999 December 31", At(1999, 12, 31)},
      {u"December 1999", At(1999, 12, 1)},
      {u"1/1999", At(1999, 1, 1)},
      {u"3:04:05 PM", TimeOnly(15, 4, 5)},
      {u"15:04", TimeOnly(15, 4, 0)},
      {u"3 PM", TimeOnly(15, 0, 0)},
      {u"3PM", TimeOnly(15, 0, 0)},
      {u"3:04 am", TimeOnly(3, 4, 0)},
      {u"12:00 AM", 0.0},
      {u"12:30 PM", TimeOnly(12, 30, 0)},
      {u"0:00:01", TimeOnly(0, 0, 1)},
      {u"23:59:59", TimeOnly(23, 59, 59)},
      {u"1/1/1980 3:04:05 PM", At(1980, 1, 1, 15, 4, 5)},
      {u"1999-01-05 15:04:05", At(1999, 1, 5, 15, 4, 5)},
      {u"January 5, 1999 6 am", At(1999, 1, 5, 6, 0, 0)},
      {u"3:04 PM 1/1/1980", At(1980, 1, 1, 15, 4, 0)},
      {u"12/29/1899 6:00 AM", -1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromUtf16(c.text));
    // Catching inside the loop makes a refused text fail its own case only; the remaining texts
    // are still tried.
    try {
      EXPECT_DOUBLE_EQ(ParseDate(c.text), c.expected);
    } catch (const ComError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST(ParseDate, DayAndMonthWithoutYearMeanThisYear) {
  const int this_year = PartsFromDate(Now()).year;
  // Both numbers could be a month, so this also shows that the month is read first.
  const DateParts parts = PartsFromDate(ParseDate(u"7/4"));
  EXPECT_EQ(parts.month, 7);
  EXPECT_EQ(parts.day, 4);
  // Read at the turn of a year, the two calls may see different years.
  EXPECT_LE(std::abs(parts.year - this_year), 1);
}

TEST(ParseDate, RefusesWhatIsNoDate) {
  struct Case {
    std::u16string text;
    int32_t error;
  };
  // Error 6 needs a text that reads as a date but falls outside 100 to 9999. "1/1/0099" is such a
  // text: its four-digit year is taken literally as 99, not as 1999.
  const Case cases[] = {
      {u"", 13},
      {u"   ", 13},
      {u"12", 13},  // a number alone
      {u"12.5", 13},
      {u"abc", 13},
      {u"Jan", 13},
      {u"Janu 5 1999", 13},
      {u"2/30/2001", 13},
      {u"2/29/1900", 13},
      {u"13/13/2000", 13},
      {u"0/1/2000", 13},
      {u"1/0/2000", 13},
      {u"1//1980", 13},
      {u"/1/1980", 13},
      {u"1/1/1980/", 13},
      {u"1/1-1980", 13},
      {u"1/1/1980 25:00", 13},
      {u"13:00 PM", 13},
      {u"3:60", 13},
      {u"3:04:05:06", 13},
      {u"1/1/1980 3:04 1/1/1980", 13},
      {u"1/1/1980x", 13},
      {u"1/1/1980 PM", 13},
      {u"1/1/1234567890", 13},
      {u"1/1/1980 \u00e9", 13},
      {u"#1/1/1980#", 13},
      {u"1/1/10000", 6},  // well-formed, beyond the range
      {u"1/1/0099", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << Utf8FromUtf16(c.text);
}

TEST(ParseDate, OddInputEndsInAnErrorNotACrash) {
  // Long and repetitive texts stop at the first token too many.
  EXPECT_EQ(ErrorOf(std::u16string(100000, u'1')), 13);
  // Leading blanks do not count towards any limit, so this long text is still accepted.
  EXPECT_EQ(ErrorOf(std::u16string(100000, u' ') + u"1/1/1980"), 0);
  std::u16string many;
  for (int i = 0; i < 1000; ++i) many += u"1/";
  EXPECT_EQ(ErrorOf(many), 13);
  // The explicit length of 9 keeps the NUL after the eight visible characters. Without it the
  // string would end at the NUL and be a valid date.
  EXPECT_EQ(ErrorOf(std::u16string(u"1/1/1980\0", 9)), 13);
}

TEST(FormatGeneralDate, ShowsDateTimeOrBoth) {
  struct Case {
    DATE date;
    std::u16string text;
  };
  const Case cases[] = {
      {At(1980, 1, 1), u"1/1/1980"},
      {At(1980, 1, 1, 15, 4, 5), u"1/1/1980 3:04:05 PM"},
      {TimeOnly(15, 4, 5), u"3:04:05 PM"},
      {0.0, u"12:00:00 AM"},
      {TimeOnly(12, 0, 0), u"12:00:00 PM"},
      {TimeOnly(0, 0, 1), u"12:00:01 AM"},
      {At(2024, 12, 25, 9, 30, 0), u"12/25/2024 9:30:00 AM"},
      {-1.25, u"12/29/1899 6:00:00 AM"},
      {-0.5, u"12:00:00 PM"},
      {kMinDate, u"1/1/0100"},
      {kMaxDate, u"12/31/9999 11:59:59 PM"},
  };
  // -0.5 is the one case that does not return to its own value: its day part is zero and its
  // fraction counts forward, so it is noon of the base day, the same moment as 0.5, and the text
  // carries no sign.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatGeneralDate(c.date), c.text) << c.date;
    // The general date form reads back as the same date.
    EXPECT_DOUBLE_EQ(ParseDate(FormatGeneralDate(c.date)), c.date == -0.5 ? 0.5 : c.date);
  }
  // The first two values are the exclusive ends of the range. The braces turn the float macros
  // into doubles, since the list needs a single element type.
  for (DATE outside : {2958466.0, -657435.0, double{NAN}, double{INFINITY}}) {
    try {
      FormatGeneralDate(outside);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << outside << " formatted";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), 6);
    }
  }
}

TEST(TimeValue, KeepsOnlyTheTimeOfDay) {
  EXPECT_DOUBLE_EQ(TimeValue(u"1/1/1980 3:04:05 PM"), TimeOnly(15, 4, 5));
  EXPECT_DOUBLE_EQ(TimeValue(u"3:04:05 PM"), TimeOnly(15, 4, 5));
  EXPECT_DOUBLE_EQ(TimeValue(u"1/1/1980"), 0.0);
  EXPECT_DOUBLE_EQ(TimeValue(FormatGeneralDate(At(2030, 6, 1, 8, 0, 0))), TimeOnly(8, 0, 0));
  // The time part comes back as a positive 0.25 even though the date itself is negative.
  EXPECT_DOUBLE_EQ(TimeValue(FormatGeneralDate(-1.25)), TimeOnly(6, 0, 0));
  EXPECT_THROW(TimeValue(u"noon"), ComError);
}

TEST(DateDiffSeconds, CountsWholeSecondsEitherWay) {
  // Times without a date are not wrapped over midnight: 5 - 86390 is -86385.
  EXPECT_EQ(DateDiffSeconds(TimeOnly(23, 59, 50), TimeOnly(0, 0, 5)), -86385);
  EXPECT_EQ(DateDiffSeconds(TimeOnly(8, 0, 0), TimeOnly(8, 0, 29)), 29);
  // Subtracting the serials directly would give two days here, because the fraction of a negative
  // date counts forward; the true distance is two hours.
  EXPECT_EQ(DateDiffSeconds(At(1899, 12, 29, 23, 0, 0), At(1899, 12, 30, 1, 0, 0)), 7200);
  // The LL suffix makes the product 64-bit; about 312 billion seconds would overflow a 32-bit int.
  EXPECT_EQ(DateDiffSeconds(kMinDate, kMaxDate), (2958465LL + 657434) * 86400 + 86399);
  EXPECT_THROW(DateDiffSeconds(0, NAN), ComError);
}

TEST(IsDate, AcceptsDatesTextsAndNumbersInRange) {
  struct Case {
    Variant value;
    bool expected;
  };
  // The type alone does not decide: a Date of 1e10 is refused, while a plain number such as 0
  // passes because it lies in the range. Boolean is refused although it converts to a number.
  const Case cases[] = {
      {Variant::Date(At(1980, 1, 1)), true},
      {Variant::Date(1e10), false},
      {Variant::String(u"1/1/1980"), true},
      {Variant::String(u"3:04 PM"), true},
      {Variant::String(u"12"), false},
      {Variant::String(u"not a date"), false},
      {Variant::String(u"1/1/10000"), false},
      {Variant::Double(29221.5), true},
      {Variant::Double(2958466), false},
      {Variant::Integer(0), true},
      {Variant::FromCurrency(Currency{10000}), true},
      {Variant::Null(), false},
      {Variant(), false},
      {Variant::Boolean(true), false},
      {Variant::Object(nullptr), false},
      {Variant::Error(E_FAIL), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDate(c.value), c.expected) << c.value.type();

  // The referenced variant needs a name of its own, as the by-reference one points into its
  // storage during the call.
  Variant target = Variant::String(u"2/3/2004");
  EXPECT_TRUE(IsDate(Variant::ByRef(target.raw_mutable())));
}

// Gives the same answer on every call, so the expected result can be stated exactly.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(DATE now) : now_(now) {}
  DATE Now() const override { return now_; }

 private:
  DATE now_;
};

TEST(Clock, NowComesFromTheGivenClockElseTheSystem) {
  const FixedClock clock(At(2030, 6, 1, 8, 0, 0));
  EXPECT_EQ(Now(&clock), At(2030, 6, 1, 8, 0, 0));
  const DATE system_now = Now();
  // Truncation drops the day number, leaving the seconds since midnight. They are seldom an exact
  // integer after the division by 86400, hence the small tolerance in the check.
  const double seconds = std::fabs(system_now - std::trunc(system_now)) * 86400;
  EXPECT_NEAR(seconds, std::round(seconds), 1e-4);  // whole seconds
  EXPECT_GT(system_now, At(2020, 1, 1));
}

// The local time as the precise wall clock gives it, to the whole second.
DATE PreciseLocalNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const std::time_t seconds = wall.tv_sec;
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0. A leap second may give tm_sec 60, which
  // DateFromParts refuses, so it is capped at 59 to keep the dereference valid.
  return *DateFromParts({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, std::min(local.tm_sec, 59)});
}

// Now() never lags behind a caller that read the precise clock just before it. A coarse clock
// lags by up to one kernel tick, so the reads go on until one second has turned over and
// 20 ms more have passed.
TEST(Clock, TheSystemClockIsNeverBehindThePreciseWallClock) {
  const DATE first = PreciseLocalNow();
  // 0 means that no change of second has been seen yet.
  DATE turned_at = 0;
  for (int64_t read = 0;; ++read) {
    // The precise clock has to be read first: time passing between the two reads can then only
    // make Now() later, never earlier.
    const DATE before = PreciseLocalNow();
    const DATE now = Now();
    ASSERT_GE(now, before) << "read " << read;
    if (turned_at == 0 && before != first) turned_at = before;
    if (turned_at != 0 && before != turned_at) break;  // ran into the next second: enough
    // The extra clock read is made on one pass in 64, so nearly all of the loop goes into
    // comparing the two clocks.
    if (turned_at != 0 && read % 64 == 0) {
      timespec wall{};
      clock_gettime(CLOCK_REALTIME, &wall);
      // tv_nsec restarts at each second, so after the turn it is the time since the turn. A run
      // starting at 0.9 of a second thus ends about 120 ms later.
      if (wall.tv_nsec > 20'000'000) break;
    }
  }
}

}  // namespace
}  // namespace automation
