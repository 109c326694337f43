#include "headless_host/headless_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "automation/date_time.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"

namespace control_host {
namespace {

using automation::ComError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Utf8(std::u16string_view text) {
  return automation::Utf8FromUtf16(text);
}

// A registry file of this test alone, so that nothing here touches the user's.
class HeadlessHostTest : public ::testing::Test {
 protected:
  HeadlessHostTest()
      : registry_path_(std::filesystem::temp_directory_path() /
                       ("control_host_test_" + std::to_string(::getpid()) + ".txt")),
        host_(automation::Registry(registry_path_.string())) {}
  ~HeadlessHostTest() override {
    std::filesystem::remove(registry_path_);
    std::filesystem::remove(registry_path_.string() + ".lock");
  }

  std::shared_ptr<HostedControl> MakeProbe(std::u16string name = u"Probe1", bool user_mode = true) {
    return host_.CreateFromLibrary(PROBE_LIBRARY_PATH, "ctlProbe", std::move(name), user_mode);
  }
  static std::string Journal(HostedControl& control) {
    return Utf8(control.Get(u"Journal").ToString());
  }
  // The part of the journal written since `mark` characters.
  static std::string JournalSince(HostedControl& control, size_t mark) {
    std::string journal = Journal(control);
    return journal.size() > mark ? journal.substr(mark + (mark ? 1 : 0)) : "";
  }

  std::filesystem::path registry_path_;
  HeadlessHost host_;
};

TEST_F(HeadlessHostTest, LifecycleRunsInOrderAndRemoveTerminatesThenReleases) {
  auto probe = MakeProbe();
  EXPECT_EQ(Journal(*probe), "Initialize");
  probe->InitProperties();
  EXPECT_EQ(Journal(*probe), "Initialize;InitProperties;Resize 4000x2000");
  probe->Save();
  EXPECT_THAT(Journal(*probe), testing::EndsWith(";WriteProperties"));

  // Keep a reference of our own to read what happened after the host let go.
  automation::ComPtr<automation::IDispatch> kept(probe->object());
  probe->Remove();
  EXPECT_TRUE(probe->removed());
  EXPECT_EQ(host_.Find(u"Probe1"), nullptr);
  EXPECT_THAT(Utf8(automation::GetProperty(kept.get(), u"Journal").ToString()),
              testing::EndsWith(";WriteProperties;Terminate"));
  try {
    probe->Click(u"cmdOk");
    ADD_FAILURE() << "a removed control took a click";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), automation::error_number::kObjectNotSet);
  }
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(HeadlessHostTest, NoticesAndAmbientsArePerInstance) {
  auto designing = MakeProbe(u"Designed", /*user_mode=*/false);
  auto running = MakeProbe(u"Running");
  designing->InitProperties();
  running->InitProperties();
  EXPECT_EQ(Utf8(designing->Get(u"Caption").ToString()), "Designed");
  EXPECT_EQ(Utf8(running->Get(u"Caption").ToString()), "Running");
  EXPECT_FALSE(designing->Get(u"UserMode").ToBoolean());
  EXPECT_TRUE(running->Get(u"UserMode").ToBoolean());
  designing->SetUserMode(true);
  EXPECT_TRUE(designing->Get(u"UserMode").ToBoolean());

  running->Put(u"Caption", Variant::String(u"Same"));
  running->Put(u"Caption", Variant::String(u"Same"));
  ASSERT_EQ(host_.notices().size(), 4u);
  EXPECT_EQ(host_.notices()[0].control, u"Designed");
  EXPECT_EQ(host_.notices()[0].property, u"Caption");
  EXPECT_EQ(host_.notices()[3].control, u"Running");
  EXPECT_LT(host_.notices()[2].sequence, host_.notices()[3].sequence);
  EXPECT_TRUE(running->changed());
  running->Save();
  EXPECT_FALSE(running->changed());
}

TEST_F(HeadlessHostTest, StoredPropertiesRoundTripThroughText) {
  auto original = MakeProbe();
  original->InitProperties();
  original->Put(u"Caption", Variant::String(u"Travel \"Q3\"\nreport"));
  original->Click(u"cmdOk");
  original->Click(u"cmdOk");
  std::string text = FormatPropertySet(original->Save());
  EXPECT_THAT(text, HasSubstr("Count = Long 2\n"));

  host_.ClearLogs();
  auto restored = MakeProbe(u"Probe2");
  restored->ReadProperties(ParsePropertySet(text));
  EXPECT_EQ(restored->Get(u"Caption").ToString(), u"Travel \"Q3\"\nreport");
  EXPECT_EQ(restored->Get(u"Count").ToLong(), 2);
  EXPECT_TRUE(host_.notices().empty()) << "restoring sends no notice";
  EXPECT_FALSE(restored->changed());

  // Nothing stored: the defaults, the caption being the new instance's name.
  auto fresh = MakeProbe(u"Probe3");
  fresh->ReadProperties(PropertySet());
  EXPECT_EQ(fresh->Get(u"Caption").ToString(), u"Probe3");
  EXPECT_EQ(fresh->Get(u"Count").ToLong(), 0);

  // A stored value the control cannot convert ends ReadProperties with the conversion error.
  PropertySet wrong;
  wrong.Set(u"Count", Variant::String(u"many"));
  auto broken = MakeProbe(u"Probe4");
  try {
    broken->ReadProperties(wrong);
    ADD_FAILURE() << "a text became a count";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), automation::error_number::kTypeMismatch);
  }
  // It is on the form all the same: it was shown.
  EXPECT_EQ(broken->resize_count(), 1);
}

TEST_F(HeadlessHostTest, AStoredSetWithUnknownMissingOrHugeEntriesRestoresWhatTheControlKnows) {
  // Written by a later version of the control or edited by hand: entries the control does not
  // read are passed over, the ones it lacks take their defaults, a value at the length limit
  // comes through whole.
  const std::string caption(kMaxPropertyValueLength, 'c');
  const std::string text =
      "PropertySet version 1\n"
      "Colour = Long 255\n"
      "Caption = String \"" +
      caption +
      "\"\n"
      "Picture = Null\n"
      "End\n";
  auto restored = MakeProbe();
  restored->ReadProperties(ParsePropertySet(text));
  EXPECT_EQ(restored->Get(u"Caption").ToUtf8(), caption);
  EXPECT_EQ(restored->Get(u"Count").ToLong(), 0);
  // Saving again keeps what the control owns, nothing it never read.
  const PropertySet saved = restored->Save();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.entries()[0].name, u"Caption");
  EXPECT_EQ(saved.entries()[1].name, u"Count");

  // A stored value of another type is converted the way the control reads it, or the restore
  // ends with the conversion's error.
  const struct {
    const char* entry;
    int32_t number;  // 0: restored
    int32_t count;
  } cases[] = {
      {"Count = String \"41\"", 0, 41},
      {"Count = Double 2.5", 0, 2},
      {"Count = Boolean True", 0, -1},
      {"Count = Double 1e10", automation::error_number::kOverflow, 0},
      {"Count = String \"\"", automation::error_number::kTypeMismatch, 0},
      {"Count = Null", automation::error_number::kInvalidUseOfNull, 0},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto probe = MakeProbe(u"Typed" + std::u16string(1, u'A' + made++));
    const PropertySet set =
        ParsePropertySet(std::string("PropertySet version 1\n") + c.entry + "\nEnd\n");
    try {
      probe->ReadProperties(set);
      EXPECT_EQ(c.number, 0) << "restored";
      EXPECT_EQ(probe->Get(u"Count").ToLong(), c.count);
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), c.number);
    }
  }
}

TEST_F(HeadlessHostTest, EventHandlersAnswerThroughByReferenceArguments) {
  auto probe = MakeProbe();
  probe->InitProperties();
  ASSERT_TRUE(probe->TypeText(u"txtNote", u"typed by the user"));
  EXPECT_TRUE(host_.notices().size() == 1) << "typing sends no notice";

  probe->Click(u"cmdAsk");  // nobody handles it: Response stays 0
  EXPECT_THAT(Journal(*probe), testing::EndsWith("Click cmdAsk;Answer 0"));

  std::u16string seen_note;
  probe->SetEventHandler([&](std::u16string_view event, DISPID dispid, std::span<Variant> args) {
    if (event != u"Asked") return;  // Lived, when the host ends the control
    ASSERT_EQ(dispid, 1);
    ASSERT_EQ(args.size(), 2u);
    seen_note = args[1].ToString();
    args[0] = Variant::Integer(1);  // converted to the Long the control passed
    args[1] = Variant::String(u"ignored: passed by value");
  });
  probe->Click(u"cmdAsk");
  EXPECT_THAT(Journal(*probe), testing::EndsWith("Click cmdAsk;Answer 1"));
  EXPECT_EQ(seen_note, u"typed by the user");

  ASSERT_EQ(host_.events().size(), 3u) << "Lived from Initialize, then two Asked";
  const FiredEvent& fired = host_.events()[2];
  EXPECT_EQ(fired.control, u"Probe1");
  EXPECT_EQ(fired.event, u"Asked");
  ASSERT_EQ(fired.args.size(), 2u);
  EXPECT_EQ(fired.args[0].ToLong(), 0) << "logged as the control passed it";
  EXPECT_EQ(fired.args[1].ToString(), u"typed by the user");
}

TEST_F(HeadlessHostTest, ErrorsLeavingHandlersReachTheLogIntactAndTheHostCarriesOn) {
  auto probe = MakeProbe();
  probe->InitProperties();
  probe->Click(u"cmdFail");
  probe->Click(u"cmdMisuse");
  probe->SetEventHandler([](std::u16string_view, DISPID, std::span<Variant> args) {
    args[0] = Variant::Long(5);
    throw ComError(1004, u"Container script", u"The handler broke");
  });
  probe->Click(u"cmdAsk");
  probe->Click(u"cmdOk");

  ASSERT_EQ(host_.errors().size(), 3u);
  const HostError& raised = host_.errors()[0];
  EXPECT_EQ(raised.control, u"Probe1");
  EXPECT_EQ(raised.origin, u"click cmdFail");
  EXPECT_EQ(raised.number, 31013);
  EXPECT_EQ(raised.source, u"Hostprobe.ctlProbe") << "the control's ProgID by default";
  EXPECT_EQ(raised.description, u"Probe failure");

  // A failed host call, raised again from the pending error: the host's own error unchanged.
  const HostError& misuse = host_.errors()[1];
  EXPECT_EQ(misuse.origin, u"click cmdMisuse");
  EXPECT_EQ(misuse.number, automation::error_number::kInvalidPropertyValue);
  EXPECT_EQ(misuse.source, kHostErrorSource);
  EXPECT_THAT(Utf8(misuse.description), HasSubstr("txtNote cannot be moved there"));
  EXPECT_EQ(probe->Widget(u"txtNote").width, 2175) << "a refused move changes nothing";

  // The container's own handler failing: logged, its half-given answer (5) is not taken, and the
  // Response it failed to give is a cancel.
  const HostError& handler = host_.errors()[2];
  EXPECT_EQ(handler.origin, u"handler of Asked");
  EXPECT_EQ(handler.number, 1004);
  EXPECT_EQ(handler.source, u"Container script");
  EXPECT_EQ(handler.description, u"The handler broke");
  EXPECT_THAT(Journal(*probe), testing::EndsWith("Click cmdAsk;Answer 1;Click cmdOk"));
  EXPECT_EQ(probe->Get(u"Count").ToLong(), 1);
}

TEST_F(HeadlessHostTest, ResizeOnlyWhenTheExtentChanges) {
  auto probe = MakeProbe();
  probe->Resize(5000, 3000);  // not shown yet: recorded, nothing raised
  EXPECT_EQ(probe->resize_count(), 0);
  probe->InitProperties();
  EXPECT_EQ(probe->resize_count(), 1);
  EXPECT_THAT(Journal(*probe), testing::EndsWith("Resize 5000x3000"));
  probe->Resize(5000, 3000);
  EXPECT_EQ(probe->resize_count(), 1);
  probe->Resize(5000, 3001);
  EXPECT_EQ(probe->resize_count(), 2);

  // The control's own change inside Resize: one more Resize after it returns, then quiet.
  probe->Put(u"FixedWidth", Variant::Single(3000));
  size_t mark = Journal(*probe).size();
  probe->Resize(6000, 2500);
  EXPECT_EQ(JournalSince(*probe, mark), "Resize 6000x2500;Resize 3000x2500");
  EXPECT_EQ(probe->extent(), (Extent{3000, 2500}));
  EXPECT_EQ(probe->resize_count(), 4);
  ASSERT_FALSE(probe->extent_calls().empty());
  EXPECT_EQ(probe->extent_calls().back().kind, ExtentCall::kWidth);

  EXPECT_THROW(probe->Resize(-1, 10), ComError);
  EXPECT_EQ(probe->extent(), (Extent{3000, 2500}));
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(HeadlessHostTest, AControlThatNeverSettlesIsStopped) {
  auto probe = MakeProbe();
  probe->InitProperties();
  probe->Put(u"Wobble", Variant::Boolean(true));
  int before = probe->resize_count();
  probe->Resize(100, 100);
  EXPECT_EQ(probe->resize_count() - before, kMaxResizeRounds);
  ASSERT_EQ(host_.errors().size(), 1u);
  EXPECT_EQ(host_.errors()[0].origin, u"Resize");
  EXPECT_THAT(Utf8(host_.errors()[0].description), HasSubstr("after 16 rounds"));
}

TEST_F(HeadlessHostTest, TabOrderFocusAndAccessKeys) {
  auto probe = MakeProbe();
  probe->InitProperties();
  // The frame and the label have tab indices but take no focus; cmdMisuse is out of the order.
  EXPECT_THAT(probe->TabOrder(), ElementsAre(u"txtNote", u"cmdAsk", u"cmdFail", u"cmdOk"));
  EXPECT_EQ(probe->FocusedWidget(), u"");
  EXPECT_EQ(probe->Tab(), u"txtNote");
  EXPECT_EQ(probe->Tab(), u"cmdAsk");
  EXPECT_EQ(probe->ShiftTab(), u"txtNote");
  EXPECT_EQ(probe->ShiftTab(), u"cmdOk");  // wraps
  EXPECT_EQ(probe->Tab(), u"txtNote");
  EXPECT_FALSE(probe->PressSpace()) << "Space on a text box clicks nothing";
  probe->Focus(u"CMDFAIL");  // names without regard to case
  EXPECT_EQ(probe->FocusedWidget(), u"cmdFail");
  EXPECT_THROW(probe->Focus(u"lblNote"), ComError);
  EXPECT_THROW(probe->Focus(u"fraMain"), ComError);

  size_t mark = Journal(*probe).size();
  EXPECT_TRUE(probe->PressAccessKey(u'a'));
  EXPECT_TRUE(probe->PressAccessKey(u'O'));
  EXPECT_TRUE(probe->PressAccessKey(u'u'));   // not a tab stop, still has its key
  EXPECT_FALSE(probe->PressAccessKey(u'n'));  // the label's "&Note" is no button
  EXPECT_FALSE(probe->PressAccessKey(u'z'));
  EXPECT_TRUE(probe->PressSpace());  // the last button clicked has the focus
  EXPECT_EQ(JournalSince(*probe, mark),
            "Click cmdAsk;Answer 0;Click cmdOk;Click cmdMisuse;Click cmdMisuse");
  EXPECT_EQ(host_.errors().size(), 2u);  // cmdMisuse fails each time, as it should

  EXPECT_EQ(AccessKeyOf(u"Ne&w"), u'w');
  EXPECT_EQ(AccessKeyOf(u"Fish && &Chips"), u'C');
  EXPECT_EQ(AccessKeyOf(u"Tom && Jerry"), std::nullopt);
  EXPECT_EQ(AccessKeyOf(u"Trailing&"), std::nullopt);
}

TEST_F(HeadlessHostTest, WidgetsReportExactlyWhatWasSet) {
  auto probe = MakeProbe();
  probe->InitProperties();
  WidgetState ok = probe->Widget(u"cmdOk");
  EXPECT_EQ(ok.kind, WidgetKind::kCommandButton);
  EXPECT_EQ(ok.parent, u"fraMain");
  EXPECT_EQ(ok.left, 120);
  EXPECT_EQ(ok.width, 975);
  EXPECT_EQ(ok.caption, u"&Ok");
  EXPECT_EQ(ok.tab_index, 3);
  EXPECT_EQ(probe->Widget(u"fraMain").caption, u"Probe1");
  WidgetState note = probe->Widget(u"txtNote");
  EXPECT_EQ(note.text, u"");
  EXPECT_EQ(note.caption, u"");
  EXPECT_EQ(probe->Widgets().size(), 9u);
  EXPECT_THROW(probe->Widget(u"cmdNone"), ComError);
  EXPECT_THROW(probe->Click(u"txtNote"), ComError);
  EXPECT_THROW(probe->TypeText(u"cmdOk", u"x"), ComError);
}

TEST_F(HeadlessHostTest, TimersTickInTimeOrderAndHandlersRescheduleThem) {
  auto probe = MakeProbe();
  probe->InitProperties();
  host_.SetNow(*automation::DateFromParts({2026, 12, 22, 8, 0, 0}));  // second 28800 of the day
  Variant a[] = {Variant::String(u"tmrA"), Variant::Long(1000)};
  Variant b[] = {Variant::String(u"tmrB"), Variant::Long(1500)};
  probe->Call(u"StartTimer", a);
  probe->Call(u"StartTimer", b);
  EXPECT_EQ(probe->Widget(u"tmrA").next_tick_ms, 1000);

  // tmrA's first tick stops tmrA and, through the container, restarts tmrB for 4 seconds from
  // that moment; tmrB's first tick then sets its own interval to 500 ms.
  int ticks_of_b = 0;
  probe->SetEventHandler([&](std::u16string_view, DISPID, std::span<Variant> args) {
    if (args[0].ToString() == u"tmrA") {
      args[1] = Variant::Long(-1);
      Variant restart[] = {Variant::String(u"tmrB"), Variant::Long(4000)};
      probe->Call(u"StartTimer", restart);
    } else if (++ticks_of_b == 1) {
      args[1] = Variant::Long(500);
    }
  });
  size_t mark = Journal(*probe).size();
  EXPECT_EQ(host_.Advance(6000), 4);
  EXPECT_EQ(JournalSince(*probe, mark),
            "Tick tmrA@28801;Tick tmrB@28805;Tick tmrB@28805;Tick tmrB@28806");
  WidgetState timer_a = probe->Widget(u"tmrA");
  EXPECT_FALSE(timer_a.enabled);
  EXPECT_EQ(timer_a.next_tick_ms, std::nullopt);
  EXPECT_EQ(probe->Widget(u"tmrB").interval, 500);
  EXPECT_EQ(probe->Widget(u"tmrB").next_tick_ms, 500);
  EXPECT_EQ(host_.Now(), *automation::DateFromParts({2026, 12, 22, 8, 0, 6}));

  // An error leaving a tick goes to the log; the timer keeps its interval and ticks on.
  probe->SetEventHandler(
      [](std::u16string_view, DISPID, std::span<Variant> args) { args[1] = Variant::Long(-7); });
  EXPECT_EQ(host_.Advance(1000), 2);
  ASSERT_EQ(host_.errors().size(), 2u);
  EXPECT_EQ(host_.errors()[0].origin, u"tick tmrB");
  EXPECT_EQ(host_.errors()[0].number, automation::error_number::kInvalidPropertyValue);
  EXPECT_EQ(probe->Widget(u"tmrB").interval, 500);

  // With nobody handling Ticked, its by-reference Reschedule comes back as the control passed
  // it (-2: change nothing), so the timer runs on at its interval.
  probe->SetEventHandler(nullptr);
  EXPECT_EQ(host_.Advance(1000), 2);
  EXPECT_TRUE(probe->Widget(u"tmrB").enabled);
  EXPECT_EQ(probe->Widget(u"tmrB").interval, 500);
  EXPECT_EQ(probe->Widget(u"tmrB").next_tick_ms, 500);

  // A removed control's timers are gone with it.
  probe->Remove();
  EXPECT_EQ(host_.Advance(10'000), 0);
}

TEST_F(HeadlessHostTest, CreationFailuresSayWhy) {
  auto expect_refusal = [](auto&& create, int32_t number, const char* says) {
    try {
      create();
      ADD_FAILURE() << "created";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), number);
      EXPECT_THAT(Utf8(error.description()), HasSubstr(says));
    }
  };
  expect_refusal([&] { host_.Create("Hostprobe.ctlProbe", u"P"); }, 429, "No class is registered");
  expect_refusal([&] { host_.CreateFromLibrary(PROBE_LIBRARY_PATH, "ctlNone", u"P"); }, 429,
                 "has no class named");
  expect_refusal([&] { host_.CreateFromLibrary("/nonexistent/None.ocx", "ctlProbe", u"P"); }, 429,
                 "None.ocx");
  MakeProbe(u"Taken");
  expect_refusal([&] { MakeProbe(u"TAKEN"); }, 5, "already has a control named");
  expect_refusal([&] { MakeProbe(u""); }, 5, "needs a name");
  EXPECT_EQ(host_.controls().size(), 1u);
}

TEST_F(HeadlessHostTest, CreatesByProgIdThroughTheRegistry) {
  ::setenv("AUTOMATION_REGISTRY", registry_path_.c_str(), 1);
  {
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(PROBE_LIBRARY_PATH);
    ASSERT_EQ(library.RegisterServer(), automation::S_OK);
  }
  ::unsetenv("AUTOMATION_REGISTRY");
  auto probe = host_.Create("hostprobe.ctlprobe", u"ByProgId");
  probe->InitProperties();
  EXPECT_EQ(probe->Get(u"Caption").ToString(), u"ByProgId");
}

}  // namespace
}  // namespace control_host
