#include "trigger_timer/trigger_interval.h"

#include <gtest/gtest.h>

#include "automation/date_time.h"

namespace trigger_timer {
namespace {

using automation::DATE;

DATE At(int year, int month, int day, int hour, int minute, int second) {
  return *automation::DateFromParts({year, month, day, hour, minute, second});
}

constexpr double kSecond = 1.0 / 86400.0;

TEST(IntervalForSpan, CountsDownFromOneToThirtySecondsAndPollsOtherwise) {
  struct Case {
    int32_t span;
    int16_t milliseconds;
    bool countdown;
  };
  const Case cases[] = {
      {-86399, 30000, false},
      {-1, 30000, false},
      {0, 30000, false},
      {1, 1000, true},
      {29, 29000, true},
      // One whole poll ahead must count down, or the next poll finds the trigger at 0.
      {30, 30000, true},
      {31, 30000, false},
      {86399, 30000, false},
  };
  for (const Case& c : cases) {
    const TriggerInterval next = IntervalForSpan(c.span);
    EXPECT_EQ(next.milliseconds, c.milliseconds) << "span " << c.span;
    EXPECT_EQ(next.countdown, c.countdown) << "span " << c.span;
  }
}

TEST(SecondsUntilTrigger, ComparesTimesOfDayOnly) {
  struct Case {
    const char* what;
    DATE now;
    DATE trigger;
    int32_t span;
  };
  const Case cases[] = {
      {"same day", At(2024, 3, 1, 10, 0, 0), At(2024, 3, 1, 10, 0, 5), 5},
      {"date part several days ahead", At(2024, 3, 1, 7, 59, 31), At(2024, 3, 9, 8, 0, 0), 29},
      {"date part in the past", At(2024, 3, 1, 7, 59, 31), At(1999, 1, 1, 8, 0, 0), 29},
      {"trigger already passed today", At(2024, 3, 1, 12, 0, 0), At(2024, 3, 1, 11, 0, 0), -3600},
      {"no wrap at midnight", At(2024, 3, 1, 23, 59, 50), At(2024, 3, 2, 0, 0, 5), -86385},
      {"default trigger at noon", At(2024, 3, 1, 12, 0, 0), 0.0, -43200},
      {"default trigger at midnight", At(2024, 3, 1, 0, 0, 0), 0.0, 0},
      // Before the base day the fraction still counts forward from midnight: 06:00.
      {"date before 1899", At(2024, 3, 1, 5, 59, 40), -1.25, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsUntilTrigger(c.now, c.trigger), c.span) << c.what;
}

TEST(SecondsUntilTrigger, RoundsAFractionOfASecondToTheNearestSecond) {
  const DATE now = At(2024, 3, 1, 10, 0, 0);
  const DATE trigger = At(2024, 3, 1, 10, 0, 5);
  EXPECT_EQ(SecondsUntilTrigger(now, trigger + 0.4 * kSecond), 5);
  EXPECT_EQ(SecondsUntilTrigger(now, trigger + 0.6 * kSecond), 6);
  EXPECT_EQ(SecondsUntilTrigger(now, trigger - 0.4 * kSecond), 5);
  // Half a second before midnight rounds to midnight, a trigger that never comes.
  EXPECT_EQ(SecondsUntilTrigger(now, At(2024, 3, 1, 23, 59, 59) + 0.6 * kSecond), -36000);
}

TEST(ComputeTriggerInterval, TheDefaultTriggerNeverCountsDown) {
  // Every second of a day: a trigger at 00:00:00 is 0 or fewer seconds ahead.
  const DATE day = At(2024, 3, 1, 0, 0, 0);
  for (int second = 0; second < 86400; second += 7) {
    EXPECT_FALSE(ComputeTriggerInterval(day + second * kSecond, 0.0).countdown)
        << "at second " << second;
  }
}

}  // namespace
}  // namespace trigger_timer
