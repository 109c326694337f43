#include "trigger_timer/trigger_interval.h"

#include <limits>

#include "automation/date_time.h"
#include "automation/error.h"

namespace trigger_timer {

namespace {

// Integer arithmetic in 16 bits, as the interval is held: overflow raises the standard overflow
// error rather than wrapping into a wrong interval.
int16_t NarrowToInt16(int32_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    throw automation::ComError(automation::error_number::kOverflow);
  return static_cast<int16_t>(value);
}

int16_t MultiplyInt16(int16_t a, int16_t b) {
  return NarrowToInt16(static_cast<int32_t>(a) * static_cast<int32_t>(b));
}

}  // namespace

automation::DATE TimeOfDay(automation::DATE date) {
  return automation::TimeValue(automation::FormatGeneralDate(date));
}

int32_t SecondsUntilTrigger(automation::DATE now, automation::DATE trigger) {
  // The current time is taken before the trigger, as a caller reading both would.
  const automation::DATE now_time = TimeOfDay(now);
  const automation::DATE trigger_time = TimeOfDay(trigger);
  // Both lie within one day, so the difference fits 32 bits by a wide margin.
  return static_cast<int32_t>(automation::DateDiffSeconds(now_time, trigger_time));
}

TriggerInterval IntervalForSpan(int32_t span_seconds) {
  if (span_seconds < 1 || span_seconds > kLongestCountdownSeconds)
    return {kPollIntervalMilliseconds, false};
  // 1..30 seconds: neither the narrowing nor the product (at most 30000) can overflow.
  return {MultiplyInt16(NarrowToInt16(span_seconds), 1000), true};
}

TriggerInterval ComputeTriggerInterval(automation::DATE now, automation::DATE trigger) {
  return IntervalForSpan(SecondsUntilTrigger(now, trigger));
}

}  // namespace trigger_timer
