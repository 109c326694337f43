#include "headless_host/virtual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/error.h"

namespace control_host {
namespace {

DATE At(int hour, int minute, int second) {
  return *automation::DateFromParts({2026, 12, 22, hour, minute, second});
}

// A timer that writes "<name>@<elapsed ms>" into a shared record and runs an optional action.
struct RecordingTimer : VirtualClock::Timer {
  RecordingTimer(VirtualClock& clock, std::string name, std::vector<std::string>& record)
      : clock(clock), name(std::move(name)), record(record) {}
  void OnTimerDue() override {
    record.push_back(name + "@" + std::to_string(clock.elapsed_ms()));
    if (action) action();
  }
  VirtualClock& clock;
  std::string name;
  std::vector<std::string>& record;
  std::function<void()> action;
};

TEST(VirtualClockTest, NowIsTheTimeOfDayToTheWholeSecond) {
  VirtualClock clock;
  EXPECT_EQ(clock.Now(), VirtualClock::kDefaultStart);
  clock.SetNow(At(8, 0, 0));
  EXPECT_EQ(clock.Now(), At(8, 0, 0));
  clock.Advance(999);
  EXPECT_EQ(clock.Now(), At(8, 0, 0));  // truncated, not rounded
  clock.Advance(1);
  EXPECT_EQ(clock.Now(), At(8, 0, 1));
  clock.Advance(86'400'000);
  EXPECT_EQ(clock.Now(), *automation::DateFromParts({2026, 12, 23, 8, 0, 1}));
  // Before the base day the fraction still counts forward from midnight.
  clock.SetNow(-1.25);
  EXPECT_EQ(clock.Now(), -1.25);
  clock.Advance(500);
  EXPECT_EQ(clock.Now(), -1.25);
  EXPECT_THROW(clock.SetNow(automation::kMaxDate + 1), automation::ComError);
  EXPECT_THROW(clock.SetNow(std::nan("")), automation::ComError);
}

// Every Date from the first second of 1 January 100 to the last of 31 December 9999 is a
// time of day the clock can be set to, and nothing beyond either end.
TEST(VirtualClockTest, NowTakesEveryDateOfTheRange) {
  const automation::DateParts accepted[] = {
      {100, 1, 1, 0, 0, 0},    {100, 1, 1, 0, 0, 1},    {100, 1, 1, 12, 0, 0},
      {100, 1, 1, 23, 59, 59}, {100, 1, 2, 6, 30, 0},   {1899, 12, 29, 18, 0, 0},
      {1899, 12, 30, 0, 0, 0}, {9999, 12, 31, 0, 0, 0}, {9999, 12, 31, 23, 59, 59},
  };
  VirtualClock clock;
  for (const automation::DateParts& parts : accepted) {
    const automation::DATE date = *automation::DateFromParts(parts);
    SCOPED_TRACE(date);
    clock.SetNow(date);
    EXPECT_EQ(clock.Now(), date);
  }
  const automation::DATE refused[] = {automation::kMinDate - 1, automation::kMinDate - 1.5,
                                      2958466.0 /* 1 January 10000 */, automation::kMaxDate + 1};
  for (const automation::DATE date : refused) {
    SCOPED_TRACE(date);
    EXPECT_THROW(clock.SetNow(date), automation::ComError);
  }
}

TEST(VirtualClockTest, TicksComeOneAtATimeInTimeOrder) {
  VirtualClock clock;
  std::vector<std::string> record;
  RecordingTimer a(clock, "A", record), b(clock, "B", record);
  clock.Start(&a, 300);
  clock.Start(&b, 500);
  EXPECT_EQ(clock.Advance(1500), 8);
  // At 1500 both are due: B's countdown was set (at 1000) before A's (at 1200).
  EXPECT_EQ(record, (std::vector<std::string>{"A@300", "B@500", "A@600", "A@900", "B@1000",
                                              "A@1200", "B@1500", "A@1500"}));
  EXPECT_EQ(clock.elapsed_ms(), 1500);
  EXPECT_EQ(clock.TimeToNextTick(&a), 300);
  EXPECT_EQ(clock.TimeToNextTick(&b), 500);
}

TEST(VirtualClockTest, HandlersMayStartAndStopAnyTimer) {
  VirtualClock clock;
  std::vector<std::string> record;
  RecordingTimer a(clock, "A", record), b(clock, "B", record), c(clock, "C", record);
  // A's first tick stops B, starts C for 50 ms and gives A itself a longer interval; C stops
  // itself when it ticks.
  a.action = [&] {
    if (record.size() == 1) {
      clock.Stop(&b);
      clock.Start(&c, 50);
      clock.Start(&a, 1000);
    }
  };
  c.action = [&] { clock.Stop(&c); };
  clock.Start(&a, 100);
  clock.Start(&b, 120);
  clock.Advance(2500);
  EXPECT_EQ(record, (std::vector<std::string>{"A@100", "C@150", "A@1100", "A@2100"}));
  EXPECT_FALSE(clock.IsRunning(&b));
  EXPECT_FALSE(clock.IsRunning(&c));
}

TEST(VirtualClockTest, SettingTheTimeOfDayMovesNoCountdown) {
  VirtualClock clock;
  std::vector<std::string> record;
  RecordingTimer a(clock, "A", record);
  clock.SetNow(At(8, 0, 0));
  clock.Start(&a, 10'000);
  clock.Advance(4'000);
  clock.SetNow(At(23, 59, 0));
  EXPECT_EQ(clock.TimeToNextTick(&a), 6'000);
  clock.Advance(6'000);
  EXPECT_EQ(record, std::vector<std::string>{"A@10000"});
  EXPECT_EQ(clock.Now(), At(23, 59, 6));
}

TEST(VirtualClockTest, AdvancingCostsTicksNotMilliseconds) {
  VirtualClock clock;
  std::vector<std::string> record;
  RecordingTimer a(clock, "A", record);
  clock.Start(&a, 1'000'000'000);
  // A thousand days pass in one call; only the 86 ticks on the way are work.
  EXPECT_EQ(clock.Advance(86'400'000'000), 86);
  EXPECT_EQ(clock.Advance(0), 0);
}

TEST(VirtualClockTest, RefusesNestedAndBackwardAdvances) {
  VirtualClock clock;
  std::vector<std::string> record;
  RecordingTimer a(clock, "A", record);
  bool refused = false;
  a.action = [&] {
    try {
      clock.Advance(10);
    } catch (const automation::ComError& error) {
      refused = error.number() == automation::error_number::kInvalidProcedureCall;
    }
  };
  clock.Start(&a, 100);
  clock.Advance(100);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(clock.in_tick());
  EXPECT_THROW(clock.Advance(-1), automation::ComError);
  EXPECT_EQ(clock.elapsed_ms(), 100);
}

}  // namespace
}  // namespace control_host
