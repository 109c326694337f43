// The polling rule of the trigger timer: given the current time and the trigger, how long the
// timer waits before its next tick, and whether that tick is the trigger itself.
//
// Only the time of day of either operand counts, each brought to the whole second the general
// date form shows; the comparison never wraps around midnight.
#ifndef TRIGGER_TIMER_TRIGGER_INTERVAL_H_
#define TRIGGER_TIMER_TRIGGER_INTERVAL_H_

#include <cstdint>

#include "automation/variant.h"

namespace trigger_timer {

// The interval of a poll that finds the trigger too far ahead, already past, or never coming.
constexpr int16_t kPollIntervalMilliseconds = 30000;
// The longest span, in seconds, that starts a countdown. It equals the poll interval: a poll
// that finds the trigger exactly one poll ahead must count down, or the next poll would find the
// trigger at 0 seconds and that day's event would be lost.
constexpr int32_t kLongestCountdownSeconds = 30;

struct TriggerInterval {
  int16_t milliseconds;  // 1000..30000, never 0
  bool countdown;        // true: the tick that ends this interval is the trigger
};

// The time of day of `date` with a zero date part, to the whole second: the date's general date
// text read back as a time value. A fraction of a second rounds to the nearest second as the
// date services round it.
automation::DATE TimeOfDay(automation::DATE date);

// The span from `now` to `trigger` in whole seconds, time of day against time of day: negative
// when the trigger's time of day has passed today, never more than a day either way.
int32_t SecondsUntilTrigger(automation::DATE now, automation::DATE trigger);

// A span of 1..30 seconds counts down to the trigger (span x 1000 ms); any other span polls.
TriggerInterval IntervalForSpan(int32_t span_seconds);

// SecondsUntilTrigger then IntervalForSpan.
TriggerInterval ComputeTriggerInterval(automation::DATE now, automation::DATE trigger);

}  // namespace trigger_timer

#endif  // TRIGGER_TIMER_TRIGGER_INTERVAL_H_
