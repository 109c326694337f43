// ctlChimewatch on the headless host, loaded from the built Chimewatch.ocx, with the host's
// virtual clock standing in for the time of day.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"
#include "headless_host/headless_host.h"
#include "headless_host/testing/library_lifetime.h"
#include "headless_host/testing/registration_check.h"
#include "headless_host/testing/site_required.h"
#include "site_core/property_set.h"

namespace trigger_timer {
namespace {

using automation::ComError;
using automation::DATE;
using automation::Variant;
using control_host::HeadlessHost;
using control_host::HostedControl;
using control_host::PropertySet;
using control_host::WidgetState;

// Drives the control, loaded from its built library, on a headless host whose clock is virtual, so
// that whole days of polling pass inside one call. A typical test sets the clock, creates a
// control, assigns the trigger and then Enabled, and advances the clock. The event handler adds
// the host's time to a list in the fixture, which the test compares with the trigger. Restore
// tests create the control without InitProperties and hand it stored properties instead. The tests
// at the end do without the fixture and cover registration, unloading and use without a site.
constexpr char kLibraryPath[] = CHIMEWATCH_LIBRARY_PATH;
constexpr int64_t kSecondMs = 1000;
constexpr int64_t kDayMs = 86400 * kSecondMs;
// A DATE counts in days, so one second is 1/86400 of its unit, while Advance takes milliseconds;
// hence the two kinds of constant.
constexpr double kSecond = 1.0 / 86400.0;

// 1 March 2024 plus `day` days, at the given time.
DATE At(int hour, int minute, int second, int day = 0) {
  // The time must be a valid one, since the result is dereferenced unchecked. `day` is added as
  // whole days: At(8, 0, 0, 4) is 08:00:00 on 5 March.
  return *automation::DateFromParts({2024, 3, 1, hour, minute, second}) + day;
}

// GoogleTest builds a new fixture object for each test, so the clock, the recorded events and the
// name counter carry over only between the passes of a loop within one test. Such loops clear
// pops_ or remove their control where a leftover would disturb the next pass.
class ChimewatchTest : public ::testing::Test {
 protected:
  // A control created and given InitProperties, at run time unless `user_mode` is false; every
  // ExtendedTimerPop it raises is recorded with the time it came.
  std::shared_ptr<HostedControl> NewControl(bool user_mode = true) {
    std::shared_ptr<HostedControl> control = Create(user_mode);
    control->InitProperties();
    return control;
  }

  // Stops short of InitProperties, so that a restore test can call ReadProperties on the instance
  // instead. The handler is in place before either call, so an event raised during them would be
  // recorded too.
  std::shared_ptr<HostedControl> Create(bool user_mode = true) {
    // The running count gives each control of a test its own name: ChimeA, then ChimeB.
    std::shared_ptr<HostedControl> control = host_.CreateFromLibrary(
        kLibraryPath, "ctlChimewatch", u"Chime" + std::u16string(1, u'A' + created_++), user_mode);
    RecordPops(*control);
    return control;
  }

  void RecordPops(HostedControl& control) {
    control.SetEventHandler(
        [this](std::u16string_view event, automation::DISPID dispid, std::span<Variant> args) {
          EXPECT_EQ(event, u"ExtendedTimerPop");
          EXPECT_EQ(dispid, 1);
          EXPECT_TRUE(args.empty());
          // All controls of a test record into this one list, which does not tell which of them
          // raised the event.
          pops_.push_back(host_.Now());
        });
  }

  // At `now`, a run-time control given `trigger` and then Enabled True.
  std::shared_ptr<HostedControl> StartedAt(DATE now, DATE trigger) {
    // The order matters. InitProperties computes an interval from the clock, so the clock is set
    // first. Assigning the trigger leaves the timer alone, so Enabled comes last to compute from
    // it: at 07:59:50 with a trigger of 08:00:00, creation gives 30000 and the Enabled assignment
    // then gives 10000.
    host_.SetNow(now);
    std::shared_ptr<HostedControl> control = NewControl();
    control->Put(u"TimeToTrigger", Variant::Date(trigger));
    control->Put(u"Enabled", Variant::Boolean(true));
    return control;
  }

  // Returns a copy, so a test can keep the state from before a step and compare it afterwards.
  static WidgetState Timer(const HostedControl& control) { return control.Widget(u"tmrCheckIt"); }
  static bool Enabled(HostedControl& control) { return control.Get(u"Enabled").ToBoolean(); }
  static DATE Trigger(HostedControl& control) { return control.Get(u"TimeToTrigger").ToDate(); }

  HeadlessHost host_;
  std::vector<DATE> pops_;
  int created_ = 0;
};

TEST_F(ChimewatchTest, ASpanOfOneToThirtySecondsCountsDownToTheTrigger) {
  for (int span : {1, 29, 30}) {
    SCOPED_TRACE(span);
    pops_.clear();
    // created_ is read before StartedAt raises it, so the three passes use 08:00:00 on 1, 2 and 3
    // March.
    const DATE trigger = At(8, 0, 0, created_);
    std::shared_ptr<HostedControl> control = StartedAt(trigger - span * kSecond, trigger);
    EXPECT_EQ(Timer(*control).interval, span * 1000);
    EXPECT_TRUE(Timer(*control).enabled);

    // Stops one millisecond short of the interval, 999 ms for a span of 1, so that the next
    // millisecond alone must bring the event.
    host_.Advance(span * kSecondMs - 1);
    EXPECT_TRUE(pops_.empty());
    host_.Advance(1);
    ASSERT_EQ(pops_.size(), 1u);
    EXPECT_EQ(pops_[0], trigger);

    // Fired: the timer stays stopped, the flag set, until Enabled is assigned again.
    EXPECT_FALSE(Enabled(*control));
    // Advance returns the number of ticks it delivered. Zero over two days shows that the timer
    // itself stands still, which a mere absence of events would not.
    EXPECT_EQ(host_.Advance(2 * kDayMs), 0);
    EXPECT_EQ(pops_.size(), 1u);
    control->Remove();
  }
}

TEST_F(ChimewatchTest, TheTriggerSecondAndOtherSpansPoll) {
  // 0 and 31 are the nearest neighbours of the countdown range 1 to 30. A negative span puts the
  // clock past the trigger: -1 starts at 08:00:01.
  for (int span : {0, -1, -3600, 31, 3600}) {
    SCOPED_TRACE(span);
    const DATE trigger = At(8, 0, 0, created_);
    std::shared_ptr<HostedControl> control = StartedAt(trigger - span * kSecond, trigger);
    EXPECT_EQ(Timer(*control).interval, 30000);
    EXPECT_TRUE(Timer(*control).enabled);
    control->Remove();
  }
  // The clock was not advanced, so this shows that starting alone raises nothing, even in the
  // trigger's own second.
  EXPECT_TRUE(pops_.empty());
}

TEST_F(ChimewatchTest, APollThatFindsTheTriggerThirtySecondsAheadCountsDown) {
  // A new run-time instance polls from its creation at 07:59:00; the poll at 07:59:30 finds the
  // trigger exactly 30 seconds ahead. Counting down only below 30 seconds would leave the next
  // poll to find the trigger at 0 seconds, and the day's event would be lost.
  host_.SetNow(At(7, 59, 0));
  std::shared_ptr<HostedControl> control = NewControl();
  control->Put(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
  host_.Advance(30 * kSecondMs);
  // 30000 is both the poll interval and a full countdown, so this value cannot tell them apart.
  // The event at 08:00:00 is what proves that the countdown flag was set.
  EXPECT_EQ(Timer(*control).interval, 30000);
  EXPECT_TRUE(pops_.empty());
  host_.Advance(30 * kSecondMs);
  EXPECT_EQ(pops_, std::vector<DATE>{At(8, 0, 0)});
}

TEST_F(ChimewatchTest, ATriggerAlreadyPastTodayFiresOnTheNextDay) {
  // Whether the polls fall on the trigger's half-minute grid or off it.
  for (DATE start : {At(12, 0, 0), At(12, 0, 7)}) {
    pops_.clear();
    // From 12:00:00 the polls fall on :00 and :30, and the one at 10:59:30 next day finds the
    // trigger 30 seconds ahead. From 12:00:07 they fall on :07 and :37, and the one at 10:59:37
    // finds it 23 seconds ahead. Both countdowns end at 11:00:00.
    std::shared_ptr<HostedControl> control = StartedAt(start, At(11, 0, 0));
    host_.Advance(kDayMs);
    EXPECT_EQ(pops_, std::vector<DATE>{At(11, 0, 0, 1)});
    control->Remove();
  }
}

TEST_F(ChimewatchTest, TheComparisonDoesNotWrapAtMidnight) {
  // At 23:59:50 a trigger of 00:00:05 lies almost a day behind. Polls then come at :20 and :50
  // past each minute, so none falls between 00:00:00 and 00:00:04 to start the countdown.
  std::shared_ptr<HostedControl> late = StartedAt(At(23, 59, 50), At(0, 0, 5));
  EXPECT_EQ(Timer(*late).interval, 30000);
  // The tick count shows that the control was polling all along and missed the trigger, rather
  // than standing idle.
  EXPECT_GT(host_.Advance(3 * kDayMs), 0);
  EXPECT_TRUE(pops_.empty());
  // Removed before the clock is set again, so that its polls cannot add events to the list the
  // second control is checked by.
  late->Remove();

  // Started at 23:59:31, the poll at 00:00:01 finds it 4 seconds ahead.
  std::shared_ptr<HostedControl> early = StartedAt(At(23, 59, 31), At(0, 0, 5));
  host_.Advance(kDayMs);
  EXPECT_EQ(pops_, std::vector<DATE>{At(0, 0, 5, 1)});
}

TEST_F(ChimewatchTest, ANewRunTimeInstancePollsAndTheDefaultTriggerNeverFires) {
  host_.SetNow(At(0, 0, 0));
  std::shared_ptr<HostedControl> control = NewControl();
  EXPECT_EQ(Trigger(*control), 0.0);
  EXPECT_EQ(Timer(*control).interval, 30000);
  EXPECT_TRUE(Timer(*control).enabled);
  // A poll every 30 seconds makes 86400 / 30 = 2880 ticks a day. The default trigger, 0, means
  // midnight: each poll finds it 0 seconds away or already past, so no countdown starts.
  EXPECT_EQ(host_.Advance(2 * kDayMs), 2 * 2880);
  EXPECT_TRUE(pops_.empty());
  // InitProperties stores the default trigger directly, without PropertyChanged, so the host hears
  // of no change.
  EXPECT_TRUE(host_.notices().empty());

  // The next poll, at 00:00:30, uses a newly assigned trigger and counts down to it.
  control->Put(u"TimeToTrigger", Variant::Date(At(0, 0, 50, 2)));
  host_.Advance(30 * kSecondMs);
  EXPECT_EQ(Timer(*control).interval, 20000);
  host_.Advance(20 * kSecondMs);
  EXPECT_EQ(pops_, std::vector<DATE>{At(0, 0, 50, 2)});
}

TEST_F(ChimewatchTest, ANewInstanceInTheDesignerStaysIdle) {
  std::shared_ptr<HostedControl> control = NewControl(/*user_mode=*/false);
  // In the designer InitProperties computes no interval, so the timer keeps the 0 it was created
  // with and does not tick although it is enabled.
  EXPECT_EQ(Timer(*control).interval, 0);
  EXPECT_TRUE(Enabled(*control));
  EXPECT_EQ(host_.Advance(kDayMs), 0);
}

TEST_F(ChimewatchTest, OnlyTheTimeOfDayCountsButTheWholeValueIsKept) {
  // Four days ahead, at 08:00:00 and four tenths of a second.
  const DATE trigger = At(8, 0, 0, 4) + 0.4 * kSecond;
  std::shared_ptr<HostedControl> control = StartedAt(At(7, 59, 40), trigger);
  EXPECT_EQ(Trigger(*control), trigger);
  // From 07:59:40 to 08:00:00 is 20 seconds: neither the four days nor the 0.4 second counts, or
  // the interval would not be exactly 20000.
  EXPECT_EQ(Timer(*control).interval, 20000);
  host_.Advance(20 * kSecondMs);
  EXPECT_EQ(pops_, std::vector<DATE>{At(8, 0, 0)});
  EXPECT_EQ(Trigger(*control), trigger);
}

TEST_F(ChimewatchTest, ARestoredControlIsIdleUntilEnabledIsAssignedAtRunTime) {
  PropertySet stored_true;
  stored_true.Set(u"Enabled", Variant::Boolean(true));
  stored_true.Set(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
  PropertySet enabled_absent;
  enabled_absent.Set(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));

  // Ten seconds before the trigger, so a restore that computed an interval would show 10000
  // instead of 0.
  host_.SetNow(At(7, 59, 50));
  // The second set has no "Enabled", for which ReadProperties falls back on True, so both sets
  // must give the same result.
  for (const PropertySet* set : {&stored_true, &enabled_absent}) {
    for (bool user_mode : {true, false}) {
      std::shared_ptr<HostedControl> control = Create(user_mode);
      control->ReadProperties(*set);
      EXPECT_TRUE(Enabled(*control));
      EXPECT_EQ(Timer(*control).interval, 0);
      EXPECT_EQ(Trigger(*control), At(8, 0, 0));
      control->Remove();
    }
  }
  // A restore assigns the timer state and the trigger directly rather than through the property
  // puts, so it reports no change.
  EXPECT_TRUE(host_.notices().empty());

  std::shared_ptr<HostedControl> control = Create();
  control->ReadProperties(stored_true);
  EXPECT_EQ(host_.Advance(kDayMs), 0);
  // A day later, at 07:59:50 again: assigning Enabled starts the countdown at once.
  control->Put(u"Enabled", Variant::Boolean(true));
  EXPECT_EQ(Timer(*control).interval, 10000);
  host_.Advance(10 * kSecondMs);
  EXPECT_EQ(pops_, std::vector<DATE>{At(8, 0, 0, 1)});
}

TEST_F(ChimewatchTest, EnabledFalseAtRunTimeRecomputesThenStops) {
  host_.SetNow(At(7, 59, 50));
  std::shared_ptr<HostedControl> control = NewControl();
  control->Put(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
  // Still the poll interval from InitProperties, which was computed with the trigger at 0;
  // assigning the trigger did not touch the timer.
  ASSERT_EQ(Timer(*control).interval, 30000);
  // Drops the notice of the TimeToTrigger assignment, so that the single notice expected below is
  // the one for Enabled.
  host_.ClearLogs();

  control->Put(u"Enabled", Variant::Boolean(false));
  // Recomputed although the timer is being stopped: 07:59:50 to 08:00:00 gives 10000, where 30000
  // stood before.
  EXPECT_EQ(Timer(*control).interval, 10000);
  EXPECT_FALSE(Timer(*control).enabled);
  EXPECT_FALSE(Enabled(*control));
  ASSERT_EQ(host_.notices().size(), 1u);
  EXPECT_EQ(host_.notices()[0].property, u"Enabled");
  EXPECT_EQ(host_.Advance(kDayMs), 0);
  EXPECT_TRUE(pops_.empty());
}

TEST_F(ChimewatchTest, EnabledInTheDesignerSetsOnlyTheEnabledState) {
  host_.SetNow(At(7, 59, 50));
  std::shared_ptr<HostedControl> control = NewControl(/*user_mode=*/false);
  control->Put(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
  control->Put(u"Enabled", Variant::Boolean(false));
  EXPECT_FALSE(Enabled(*control));
  control->Put(u"Enabled", Variant::Boolean(true));
  EXPECT_TRUE(Enabled(*control));
  EXPECT_EQ(Timer(*control).interval, 0);
  EXPECT_EQ(host_.Advance(kDayMs), 0);

  std::vector<std::u16string> noticed;
  for (const auto& notice : host_.notices()) noticed.push_back(notice.property);
  // Each put reports its change in the designer as well, while InitProperties adds no notice of
  // its own.
  EXPECT_EQ(noticed, (std::vector<std::u16string>{u"TimeToTrigger", u"Enabled", u"Enabled"}));
}

TEST_F(ChimewatchTest, AfterTheEventTheTimerKeepsItsLastCountdownAndTheFlag) {
  std::shared_ptr<HostedControl> control = StartedAt(At(7, 59, 50), At(8, 0, 0));
  host_.Advance(10 * kSecondMs);
  ASSERT_EQ(pops_, std::vector<DATE>{At(8, 0, 0)});
  EXPECT_FALSE(Timer(*control).enabled);
  EXPECT_EQ(Timer(*control).interval, 10000);

  // Enabled assigned in the designer computes nothing: the timer runs the last countdown again
  // and, the flag still set, its tick raises the event and stops the timer once more.
  control->SetUserMode(false);
  control->Put(u"Enabled", Variant::Boolean(true));
  EXPECT_EQ(Timer(*control).interval, 10000);
  host_.Advance(kDayMs);
  // Enabled again at 08:00:00, the old 10-second interval ends at 08:00:10. That tick stops the
  // timer, so the rest of the day brings no third event.
  EXPECT_EQ(pops_, (std::vector<DATE>{At(8, 0, 0), At(8, 0, 10)}));
  EXPECT_FALSE(Enabled(*control));
}

TEST_F(ChimewatchTest, AHandlerThatReEnablesGetsTheEventAtTheSameTimeEveryDay) {
  host_.SetNow(At(7, 59, 50));
  std::shared_ptr<HostedControl> control = NewControl();
  // Takes the place of the recording handler from Create, so it has to record the time itself.
  control->SetEventHandler([&](std::u16string_view, automation::DISPID, std::span<Variant>) {
    pops_.push_back(host_.Now());
    EXPECT_FALSE(Enabled(*control));
    // Runs inside the event, at 08:00:00 exactly. The span is then 0, so this assignment clears
    // the countdown flag and returns to polling every 30 seconds; the poll at 07:59:30 the next
    // day starts the next countdown.
    control->Put(u"Enabled", Variant::Boolean(true));
  });
  control->Put(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
  control->Put(u"Enabled", Variant::Boolean(true));

  // Three days from 07:59:50 end ten seconds short of a fourth event.
  host_.Advance(3 * kDayMs);
  EXPECT_EQ(pops_, (std::vector<DATE>{At(8, 0, 0), At(8, 0, 0, 1), At(8, 0, 0, 2)}));
  // The nested assignment stands when the event returns: polling again.
  EXPECT_TRUE(Enabled(*control));
  EXPECT_EQ(Timer(*control).interval, 30000);
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(ChimewatchTest, ANewTriggerWaitsForTheNextComputation) {
  std::shared_ptr<HostedControl> control = StartedAt(At(7, 59, 40), At(8, 0, 0));
  const WidgetState before = Timer(*control);
  host_.Advance(5 * kSecondMs);
  control->Put(u"TimeToTrigger", Variant::Date(At(12, 0, 0)));
  EXPECT_EQ(Timer(*control).interval, before.interval);
  // Five of the 20 seconds have passed and 15 remain, so the assignment did not restart the
  // running countdown.
  EXPECT_EQ(Timer(*control).next_tick_ms, std::optional<int64_t>(15 * kSecondMs));
  host_.Advance(15 * kSecondMs);
  // The event still comes at the old trigger. The timer is then stopped, so 12:00:00 has no effect
  // until Enabled is assigned.
  EXPECT_EQ(pops_, std::vector<DATE>{At(8, 0, 0)});
  EXPECT_EQ(Trigger(*control), At(12, 0, 0));
}

TEST_F(ChimewatchTest, AValueThatIsNoDateFailsWith380AndChangesNothing) {
  std::shared_ptr<HostedControl> control = StartedAt(At(7, 59, 40), At(8, 0, 0));
  // Clears the notices from the start, so that an empty list after the loop means that no refused
  // value was reported as a change.
  host_.ClearLogs();
  const Variant refused[] = {Variant::String(u"not a date"), Variant(), Variant::Null(),
                             Variant::Boolean(true), Variant::Double(1e10)};
  for (const Variant& value : refused) {
    SCOPED_TRACE(value.type());
    try {
      control->Put(u"TimeToTrigger", value);
      ADD_FAILURE() << "accepted";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), 380);
      EXPECT_EQ(error.source(), u"Chimewatch.ctlChimewatch");
      EXPECT_EQ(error.description(), u"Invalid property value");
    }
    EXPECT_EQ(Trigger(*control), At(8, 0, 0));
  }
  EXPECT_TRUE(host_.notices().empty());
  EXPECT_EQ(Timer(*control).interval, 20000);

  // Text that reads as a date is taken, and converted.
  control->Put(u"TimeToTrigger", Variant::String(u"3/2/2024 9:30:00 AM"));
  // The text is read month first: 3/2/2024 is 2 March, one day after the base date of At.
  EXPECT_EQ(Trigger(*control), At(9, 30, 0, 1));
  ASSERT_EQ(host_.notices().size(), 1u);
  EXPECT_EQ(host_.notices()[0].property, u"TimeToTrigger");
}

TEST_F(ChimewatchTest, AFailedRestoreStopsWhereTheBadValueIs) {
  struct Case {
    const char* what;
    Variant enabled, trigger;
    int32_t number;
    bool enabled_after;
  };
  // A restore converts the stored values without the date check of the put, so the conversion's
  // own error comes through, 13 or 6, instead of 380.
  const Case cases[] = {
      // Enabled fails first: nothing has changed.
      {"Enabled no Boolean", Variant::String(u"maybe"), Variant::Date(At(8, 0, 0)), 13, true},
      // TimeToTrigger fails after the enabled state was set.
      {"TimeToTrigger no date", Variant::Boolean(false), Variant::String(u"soon"), 13, false},
      {"TimeToTrigger out of range", Variant::Boolean(false), Variant::Double(1e10), 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertySet set;
    set.Set(u"Enabled", c.enabled);
    set.Set(u"TimeToTrigger", c.trigger);
    std::shared_ptr<HostedControl> control = Create();
    try {
      control->ReadProperties(set);
      ADD_FAILURE() << "restored";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), c.number);
    }
    // True in the first case is the state the timer was created with; False in the other two was
    // set before the trigger failed to convert.
    EXPECT_EQ(Enabled(*control), c.enabled_after);
    // The trigger is the last thing a restore assigns, so it keeps its initial 0 in all three
    // cases.
    EXPECT_EQ(Trigger(*control), 0.0);
    control->Remove();
  }
}

TEST_F(ChimewatchTest, SaveThenRestoreGivesBackBothPropertiesAndLeavesTheControlIdle) {
  std::shared_ptr<HostedControl> original = StartedAt(At(7, 0, 0), At(8, 0, 0, 3));
  // Makes Enabled differ from its default, as the trigger already does, so a restore that fell
  // back on defaults would show up below.
  original->Put(u"Enabled", Variant::Boolean(false));
  const PropertySet saved = original->Save();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.entries()[0].name, u"Enabled");
  EXPECT_TRUE(control_host::IdenticalValues(saved.entries()[0].value, Variant::Boolean(false)));
  EXPECT_EQ(saved.entries()[1].name, u"TimeToTrigger");
  EXPECT_TRUE(
      control_host::IdenticalValues(saved.entries()[1].value, Variant::Date(At(8, 0, 0, 3))));

  // Through the text form, as a container keeps it.
  const PropertySet reread = control_host::ParsePropertySet(control_host::FormatPropertySet(saved));
  for (bool enabled : {false, true}) {
    PropertySet set = reread;
    set.Set(u"Enabled", Variant::Boolean(enabled));
    std::shared_ptr<HostedControl> restored = Create();
    restored->ReadProperties(set);
    EXPECT_EQ(Enabled(*restored), enabled);
    EXPECT_EQ(Trigger(*restored), At(8, 0, 0, 3));
    // The interval is not among the saved properties, so the restored control is idle even though
    // the original had computed one.
    EXPECT_EQ(Timer(*restored).interval, 0);
    restored->Remove();
  }
}

TEST_F(ChimewatchTest, AnyResizeEndsAt420By420) {
  for (bool user_mode : {true, false}) {
    std::shared_ptr<HostedControl> control = NewControl(user_mode);
    EXPECT_EQ(control->extent(), (control_host::Extent{420, 420}));
    control->Resize(3000, 1000);
    EXPECT_EQ(control->extent(), (control_host::Extent{420, 420}));
    ASSERT_FALSE(control->extent_calls().empty());
    // OnResize sets both sides in one call, whatever size it was given. The extent this produces
    // may bring one more Resize, which asks for the same 420 by 420.
    const control_host::ExtentCall& last = control->extent_calls().back();
    EXPECT_EQ(last.kind, control_host::ExtentCall::kBoth);
    EXPECT_EQ(last.width, 420);
    EXPECT_EQ(last.height, 420);
    control->Remove();
  }
  EXPECT_TRUE(host_.errors().empty());
}

TEST(ChimewatchLibrary, RegistersAsChimewatchCtlChimewatchAndIsCreatedByProgId) {
  const automation::testing::TemporaryDirectory directory;
  const std::string registry_path = directory.File("registry.txt");
  // Registration writes where the environment says.
  control_host::testing::ExpectRegisteredControl(
      kLibraryPath, registry_path, {"Chimewatch.ctlChimewatch", "ctlChimewatch", 0x20591u, 5});
  const automation::Registry registry(registry_path);

  {
    // The inner block ends the control and its host before the environment variable is cleared and
    // the registry and its directory go.
    HeadlessHost host(registry);
    std::shared_ptr<HostedControl> control = host.Create("Chimewatch.ctlChimewatch", u"Chime");
    control->InitProperties();
    const automation::InterfaceDescription* info = nullptr;
    ASSERT_EQ(control->object()->GetTypeInfo(0, 1033, &info), automation::S_OK);
    EXPECT_STREQ(info->name, "_ctlChimewatch");
    EXPECT_TRUE(control->Get(u"Enabled").ToBoolean());
  }
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  unsetenv("AUTOMATION_REGISTRY");
}

TEST(ChimewatchLibrary, AfterTheLastReleaseTheLibraryUnloads) {
  control_host::testing::ExpectControlLibraryUnloadsAfterLastRelease(
      kLibraryPath, "Chimewatch.ctlChimewatch",
      [](automation::IDispatch* object) {
        const automation::InterfaceDescription* info = nullptr;
        ASSERT_EQ(object->GetTypeInfo(0, 1033, &info), automation::S_OK);
        EXPECT_STREQ(info->name, "_ctlChimewatch");
      },
      [](HostedControl& control) {
        control.InitProperties();
        control.Put(u"TimeToTrigger", Variant::Date(At(8, 0, 0)));
        control.Put(u"Enabled", Variant::Boolean(true));
        // A pending tick shows that the timer is running, so the unloading is checked with a
        // control that has been put to work, not merely created.
        EXPECT_TRUE(control.Widget(u"tmrCheckIt").next_tick_ms.has_value());
      });
}

TEST(ChimewatchLibrary, WithoutASiteAPropertyFailsWith91) {
  // Enabled suits this check because both its accessors go through CheckIt, which throws without a
  // site. The get of TimeToTrigger only reads a field and needs no timer.
  control_host::testing::ExpectPropertyNeedsASite(kLibraryPath, "ctlChimewatch",
                                                  u"Chimewatch.ctlChimewatch", u"Enabled");
}

}  // namespace
}  // namespace trigger_timer
