// VirtualClock: the headless host's time and its message loop for timer ticks.
//
// The clock has two readings. Elapsed time (milliseconds since the clock was made) only moves
// forward, through Advance, and drives the timers. The time of day ("now") is elapsed time plus
// an offset that SetNow changes: setting the time of day does not make a countdown end sooner
// or later, as with a real clock that someone sets.
//
// Timers are periodic countdowns. Advance delivers the due ticks one at a time, earliest first
// (ties in the order the countdowns were started), and before each tick it moves the clock to
// that tick's due time, so a handler that asks for "now" sees the moment its tick was due. A
// handler may start and stop any timer, its own included. Advancing costs O(ticks · log timers),
// whatever the span.
#ifndef HEADLESS_HOST_VIRTUAL_CLOCK_H_
#define HEADLESS_HOST_VIRTUAL_CLOCK_H_

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

#include "automation/date_time.h"

namespace control_host {

using automation::DATE;

class VirtualClock final : public automation::Clock {
 public:
  // What the clock calls when a countdown ends.
  class Timer {
   public:
    virtual void OnTimerDue() = 0;

   protected:
    ~Timer() = default;
  };

  // Midnight, 1 January 2000.
  static constexpr DATE kDefaultStart = 36526.0;

  explicit VirtualClock(DATE start = kDefaultStart);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // The time of day, local, truncated to the whole second.
  DATE Now() const override;
  // Sets the time of day (to the millisecond; Now reports whole seconds). Throws ComError 5 for
  // a value outside the Date range (1 January 100 to 31 December 9999) or not a number.
  void SetNow(DATE now);
  int64_t elapsed_ms() const { return elapsed_ms_; }

  // Starts (or restarts) `timer`: due `interval_ms` (> 0) from now, then every `interval_ms`.
  void Start(Timer* timer, int32_t interval_ms);
  // Stops `timer`; nothing happens when it is not running.
  void Stop(Timer* timer);
  bool IsRunning(const Timer* timer) const { return running_.count(timer) != 0; }
  // Milliseconds until `timer`'s next tick; nullopt when it is not running.
  std::optional<int64_t> TimeToNextTick(const Timer* timer) const;
  // Milliseconds until the next tick of any timer; nullopt when none runs.
  std::optional<int64_t> TimeToNextTick() const;

  // Lets `milliseconds` (>= 0) pass, delivering every tick that falls due on the way, and
  // returns how many it delivered. Throws ComError 5 when called from inside a tick (ticks come
  // one at a time) or for a negative span.
  int64_t Advance(int64_t milliseconds);
  bool in_tick() const { return in_tick_; }

 private:
  struct Due {
    int64_t at_ms;      // elapsed time of the tick
    uint64_t sequence;  // start order, for ties
    Timer* timer;
    friend bool operator<(const Due& a, const Due& b) {
      return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.sequence < b.sequence;
    }
  };
  struct Running {
    std::set<Due>::iterator due;
    int32_t interval_ms;
  };
  void Schedule(Timer* timer, int64_t at_ms, int32_t interval_ms);

  int64_t elapsed_ms_ = 0;
  int64_t offset_ms_ = 0;  // time of day = elapsed + offset, in milliseconds since the Date base
  uint64_t next_sequence_ = 0;
  bool in_tick_ = false;
  std::set<Due> queue_;
  std::unordered_map<const Timer*, Running> running_;
};

}  // namespace control_host

#endif  // HEADLESS_HOST_VIRTUAL_CLOCK_H_
