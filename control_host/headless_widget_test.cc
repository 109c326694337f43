/*
 * Checks when a timer widget ticks, and how long it has left to the next tick, as its interval and
 * enabled state change. A table gives each case its starting interval and state, a callback of
 * steps and the results to expect, and one loop runs them all. Time moves only where a step
 * advances the clock, so the counts are exact and no case waits in real time.
 */
#include "control_host/headless_widget.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "automation/hresult.h"

namespace control_host {
namespace {

// The site's side of a widget: a clock of its own, a count of the ticks it was handed and the
// last error a widget call recorded.
class FakeOwner final : public WidgetOwner {
 public:
  // Keeps only the latest error and hands its HRESULT back, so a refusal shows as a failed return
  // value, not as an exception.
  HRESULT Fail(const automation::ComError& error) override {
    last_error = error;
    return error.hresult();
  }
  bool terminated() const override { return false; }
  VirtualClock& clock() override { return clock_; }
  // The argument can be ignored because each case has a single timer.
  void DeliverTick(int32_t) override { ++ticks; }

  int ticks = 0;
  std::optional<automation::ComError> last_error;

 private:
  VirtualClock clock_;
};

WidgetSpec TimerSpec(int32_t interval, bool enabled) {
  WidgetSpec spec{};
  spec.kind = WidgetKind::kTimer;
  spec.name = u"tmrCheckIt";
  spec.parent = -1;
  spec.tab_index = -1;
  spec.interval = interval;
  // VARIANT_TRUE is -1, not 1, hence the explicit mapping from bool.
  spec.enabled = enabled ? automation::VARIANT_TRUE : automation::VARIANT_FALSE;
  return spec;
}

// Each case makes one timer, runs its steps on it and the clock, then looks at the ticks handed
// to the site and at the countdown left.
TEST(HeadlessWidgetTest, TimerCountdownsFollowIntervalAndEnabledState) {
  using Steps = std::function<void(HeadlessWidget&, VirtualClock&)>;
  const struct {
    const char* rule;
    int32_t interval;
    bool enabled;
    Steps steps;
    // An interval of 300 over 1000 ms ticks at 300, 600 and 900: 3 ticks.
    int ticks;
    // In the same example the next tick is due at 1200, which leaves 200; nullopt means that no
    // countdown runs.
    std::optional<int64_t> next_tick_ms;
  } cases[] = {
      {"a running timer ticks every interval", 300, true,
       [](HeadlessWidget&, VirtualClock& clock) { clock.Advance(1000); }, 3, 200},
      {"no ticks at interval 0", 0, true,
       [](HeadlessWidget&, VirtualClock& clock) { clock.Advance(100'000); }, 0, std::nullopt},
      {"no ticks while disabled", 1000, false,
       [](HeadlessWidget&, VirtualClock& clock) { clock.Advance(100'000); }, 0, std::nullopt},
      {"a new interval on an enabled timer, also the same one, starts a new countdown", 1000, true,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         clock.Advance(600);
         // 400 ms were left here, so the expected 1000 can only come from a restart.
         EXPECT_EQ(timer.SetInterval(1000), automation::S_OK);
       },
       0, 1000},
      {"enabling a disabled timer starts a new countdown", 1000, true,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         clock.Advance(600);
         timer.SetEnabled(automation::VARIANT_FALSE);
         // Longer than the 400 ms left, so a countdown that survived disabling would show up as a
         // tick.
         clock.Advance(5000);
         timer.SetEnabled(automation::VARIANT_TRUE);
       },
       0, 1000},
      {"enabling a running timer leaves its countdown", 1000, true,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         clock.Advance(600);
         timer.SetEnabled(automation::VARIANT_TRUE);
       },
       0, 400},
      {"an interval set while disabled waits for the enabling", 1000, false,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         timer.SetInterval(200);
         clock.Advance(5000);
         // Looked at here because the enabling below starts a countdown and hides this state from
         // the final check.
         EXPECT_EQ(timer.State().next_tick_ms, std::nullopt);
         timer.SetEnabled(automation::VARIANT_TRUE);
       },
       0, 200},
      {"interval 0 stops a running timer", 1000, true,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         clock.Advance(600);
         timer.SetInterval(0);
         clock.Advance(100'000);
       },
       0, std::nullopt},
      {"a refused negative interval keeps the countdown", 1000, true,
       [](HeadlessWidget& timer, VirtualClock& clock) {
         clock.Advance(600);
         EXPECT_TRUE(automation::Failed(timer.SetInterval(-1)));
       },
       0, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // A new owner per case starts the count at 0 on an unused clock. It is declared before the
    // timer and so outlives it, since the timer's destructor may still have to stop a countdown on
    // that clock.
    FakeOwner owner;
    HeadlessWidget timer(owner, 1, TimerSpec(c.interval, c.enabled), u"");
    c.steps(timer, owner.clock());
    EXPECT_EQ(owner.ticks, c.ticks);
    EXPECT_EQ(timer.State().next_tick_ms, c.next_tick_ms);
  }
}

}  // namespace
}  // namespace control_host
