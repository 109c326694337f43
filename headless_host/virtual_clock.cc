#include "headless_host/virtual_clock.h"

#include <cmath>
#include <limits>

#include "automation/date_time.h"
#include "automation/error.h"

namespace control_host {

namespace {

constexpr int64_t kMillisecondsPerDay = 86'400'000;

int64_t FloorDivide(int64_t a, int64_t b) {
  int64_t quotient = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// A Date counts whole days from the base day; the fraction is the time of day, counted forward
// from that day's midnight also for days before the base (-1.25 is 29 December 1899, 06:00).
int64_t MillisecondsFromDate(DATE date) {
  double days = std::trunc(date);
  double time_of_day = std::fabs(date - days);
  return static_cast<int64_t>(days) * kMillisecondsPerDay +
         std::llround(time_of_day * kMillisecondsPerDay);
}

DATE DateFromMilliseconds(int64_t milliseconds) {
  int64_t day = FloorDivide(milliseconds, kMillisecondsPerDay);
  double time_of_day =
      static_cast<double>(milliseconds - day * kMillisecondsPerDay) / kMillisecondsPerDay;
  return day >= 0 ? static_cast<double>(day) + time_of_day : static_cast<double>(day) - time_of_day;
}

automation::ComError ClockError(std::u16string description) {
  return automation::ComError(automation::error_number::kInvalidProcedureCall, u"HeadlessHost",
                              std::move(description));
}

}  // namespace

VirtualClock::VirtualClock(DATE start) {
  SetNow(start);
}

DATE VirtualClock::Now() const {
  int64_t milliseconds = elapsed_ms_ + offset_ms_;
  return DateFromMilliseconds(FloorDivide(milliseconds, 1000) * 1000);
}

void VirtualClock::SetNow(DATE now) {
  // Not a comparison with kMinDate: the later times of 1 January 100 lie below it, since the
  // fraction of a day before the base day counts away from zero.
  if (!automation::DateInRange(now)) {
    throw ClockError(
        u"The virtual clock can only be set to a Date from 1 January 100 to 31 December 9999.");
  }
  offset_ms_ = MillisecondsFromDate(now) - elapsed_ms_;
}

void VirtualClock::Schedule(Timer* timer, int64_t at_ms, int32_t interval_ms) {
  auto due = queue_.insert(Due{at_ms, next_sequence_++, timer}).first;
  running_[timer] = Running{due, interval_ms};
}

void VirtualClock::Start(Timer* timer, int32_t interval_ms) {
  Stop(timer);
  if (interval_ms <= 0) return;
  Schedule(timer, elapsed_ms_ + interval_ms, interval_ms);
}

void VirtualClock::Stop(Timer* timer) {
  auto found = running_.find(timer);
  if (found == running_.end()) return;
  queue_.erase(found->second.due);
  running_.erase(found);
}

std::optional<int64_t> VirtualClock::TimeToNextTick(const Timer* timer) const {
  auto found = running_.find(timer);
  if (found == running_.end()) return std::nullopt;
  return found->second.due->at_ms - elapsed_ms_;
}

std::optional<int64_t> VirtualClock::TimeToNextTick() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->at_ms - elapsed_ms_;
}

int64_t VirtualClock::Advance(int64_t milliseconds) {
  if (in_tick_) {
    throw ClockError(
        u"The clock cannot be advanced from inside a timer tick: ticks come one at a time.");
  }
  if (milliseconds < 0) throw ClockError(u"The clock cannot be advanced by a negative span.");
  if (milliseconds > std::numeric_limits<int64_t>::max() / 2 - elapsed_ms_) {
    throw ClockError(u"The clock cannot be advanced that far.");
  }
  const int64_t target = elapsed_ms_ + milliseconds;
  int64_t delivered = 0;
  while (!queue_.empty() && queue_.begin()->at_ms <= target) {
    Due due = *queue_.begin();
    elapsed_ms_ = due.at_ms;
    // The next countdown is set before the handler runs, so that whatever the handler does to
    // this timer (a new interval, disabling it) overrides it.
    int32_t interval = running_[due.timer].interval_ms;
    queue_.erase(queue_.begin());
    Schedule(due.timer, due.at_ms + interval, interval);
    ++delivered;
    in_tick_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{in_tick_};
    due.timer->OnTimerDue();
  }
  elapsed_ms_ = target;
  return delivered;
}

}  // namespace control_host
