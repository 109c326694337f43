// The control-host contract, written once and run against every host back-end: wiring order,
// widget names, geometry and negative sizes, tab order, access keys, design mode, Resize and its
// settling, stored property sets, the boundary guard, error reports, the fail-closed veto and
// timers. Each test drives the probe control through HostUnderTest, so a host that drifts from
// the rule fails here whichever back-end it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/host/client.h"
#include "automation/testing/raised_error.h"
#include "site_core/conformance/host_under_test.h"

namespace site_core::conformance {

// The registry file where the probe is registered (set up by main).
const std::string& ProbeRegistryPath();

namespace {

using automation::ComError;
using automation::testing::ErrorRaisedBy;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Utf8(std::u16string_view text) {
  return automation::Utf8FromUtf16(text);
}

// Each value is one run of the whole suite, chosen by the instantiation at the end.
enum class BackEnd { kHeadless, kDesktop };

// A new fixture, and with it a new host, is made for each test, so reports() starts empty and
// tests may count from zero. Probes are locals of the test body and therefore go before host_
// does.
class HostConformance : public ::testing::TestWithParam<BackEnd> {
 protected:
  HostConformance()
      : host_(GetParam() == BackEnd::kHeadless ? MakeHeadlessHost(ProbeRegistryPath())
                                               : MakeDesktopHost(ProbeRegistryPath())) {}

  // The control is always called Probe1. Without `stored` it starts as a new control, and without
  // `handler` nobody listens to its events.
  std::unique_ptr<ProbeOnHost> Open(bool user_mode = true,
                                    const control_host::PropertySet* stored = nullptr,
                                    EventHandler handler = nullptr) {
    return host_->Open(u"Probe1", user_mode, stored, std::move(handler));
  }
  // The probe's own log, with entries separated by semicolons. It only grows within a test, so the
  // tests look at its end, count entries or compare it with an earlier copy.
  static std::string Journal(ProbeOnHost& probe) {
    return Utf8(automation::GetProperty(probe.object(), u"Journal").ToString());
  }
  // In these tests a click that cmdOk takes raises it by one; clicks on the other buttons leave it
  // alone.
  static int32_t Count(ProbeOnHost& probe) {
    return automation::GetProperty(probe.object(), u"Count").ToLong();
  }
  static Variant Call(ProbeOnHost& probe, std::u16string_view method, std::vector<Variant> args) {
    return automation::CallMethod(probe.object(), method, args);
  }
  // Gives "left top width height", the same order in which MoveWidget takes its numbers.
  static std::string Rect(ProbeOnHost& probe, std::u16string_view widget) {
    return Utf8(Call(probe, u"WidgetRect", {Variant::String(std::u16string(widget))}).ToString());
  }
  static void Enable(ProbeOnHost& probe, std::u16string_view widget, bool enabled) {
    Call(probe, u"EnableWidget",
         {Variant::String(std::u16string(widget)), Variant::Boolean(enabled)});
  }
  // Moves on by one character after a match, so overlapping matches count as well: "aa" occurs
  // twice in "aaa".
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<HostUnderTest> host_;
};

TEST_P(HostConformance, TheSinkIsWiredBeforeInitializeAndStaysThroughTerminate) {
  // Declared before the probe, so that it outlives the handler that writes to it.
  std::vector<std::string> heard;
  auto probe = Open(true, nullptr, [&](std::u16string_view event, DISPID, std::span<Variant> args) {
    heard.push_back(Utf8(event) + " " + (args.empty() ? "" : Utf8(args[0].ToString())));
  });
  // Only the start is compared; the size after "Resize " is left open, as it is not what this test
  // is about.
  EXPECT_THAT(Journal(*probe), ::testing::StartsWith("Initialize;InitProperties;Resize "));
  probe->Remove();
  // A sink wired after Initialize would miss the first entry, and one cut off before Terminate
  // would miss the second.
  EXPECT_THAT(heard, ::testing::ElementsAre("Lived Initialize", "Lived Terminate"));
  EXPECT_TRUE(host_->reports().empty());
}

TEST_P(HostConformance, WidgetRequestsThatBreakTheRulesAreRefusedWithTheHostsError) {
  auto probe = Open();
  constexpr int32_t kButton = static_cast<int32_t>(control_host::WidgetKind::kCommandButton);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row breaks one rule, with the rest of the request in order, so the number can only come
  // from that rule: 5 for a bad name, kind or parent, 380 for a bad measure.
  const struct {
    const char* why;
    int32_t kind;
    std::u16string name, parent;
    float left, width;
    int32_t number;
  } cases[] = {
      {"a name taken", kButton, u"cmdOk", u"", 0, 975, 5},
      {"a name taken, other case", kButton, u"CMDASK", u"", 0, 975, 5},
      {"no name", kButton, u"", u"", 0, 975, 5},
      {"an unknown kind", 99, u"cmdOdd", u"", 0, 975, 5},
      {"a parent that is no frame", kButton, u"cmdInBox", u"txtNote", 0, 975, 5},
      {"a negative width", kButton, u"cmdNarrow", u"", 0, -15, 380},
      {"a position that is no number", kButton, u"cmdNowhere", u"", nan, 975, 380},
  };
  for (const auto& c : cases) {
    const ComError error = ErrorRaisedBy([&] {
      Call(*probe, u"MakeWidget",
           {Variant::Long(c.kind), Variant::String(c.name), Variant::String(c.parent),
            Variant::Single(c.left), Variant::Single(0), Variant::Single(c.width),
            Variant::Single(375), Variant::String(u"&Odd"), Variant::Long(-1)});
    });
    EXPECT_EQ(error.number(), c.number) << c.why;
    // The source must be the host's, which shows that the host refused and that the probe passed
    // the error on unchanged.
    EXPECT_EQ(error.source(), host_->error_source()) << c.why;
  }
  // Nothing was made by a refusal: the names stay free, and a request within the rules is met.
  Call(*probe, u"MakeWidget",
       {Variant::Long(kButton), Variant::String(u"cmdNarrow"), Variant::String(u"fraMain"),
        Variant::Single(150), Variant::Single(1500), Variant::Single(975), Variant::Single(375),
        Variant::String(u"&Narrow"), Variant::Long(-1)});
  // The same name was refused above for its width, so success here shows that the refusal did not
  // keep it.
  EXPECT_EQ(Rect(*probe, u"cmdNarrow"), "150 1500 975 375");
  // A negative interval is refused as well.
  const ComError interval = ErrorRaisedBy([&] {
    Call(*probe, u"StartTimer", {Variant::String(u"tmrA"), Variant::Long(-1)});
  });
  EXPECT_EQ(interval.number(), 380);
  // These errors went back to the caller, so none of them may be reported as well.
  EXPECT_TRUE(host_->reports().empty());
}

TEST_P(HostConformance, GeometryReadsBackAndABadSizeChangesNothing) {
  auto probe = Open();
  // Multiples of 15 twips lie on the pixel grid at 96 dots per inch, so both hosts give them
  // back exactly.
  Call(*probe, u"MoveWidget",
       {Variant::String(u"txtNote"), Variant::Single(150), Variant::Single(300),
        Variant::Single(1500), Variant::Single(375)});
  EXPECT_EQ(Rect(*probe, u"txtNote"), "150 300 1500 375");
  // Left and top are valid here and only the width is wrong, so a host that moved first and
  // checked later would read back 0 0.
  const ComError move = ErrorRaisedBy([&] {
    Call(*probe, u"MoveWidget",
         {Variant::String(u"txtNote"), Variant::Single(0), Variant::Single(0), Variant::Single(-15),
          Variant::Single(375)});
  });
  EXPECT_EQ(move.number(), 380);
  EXPECT_EQ(Rect(*probe, u"txtNote"), "150 300 1500 375");

  const float inf = std::numeric_limits<float>::infinity();
  const Extent extent = probe->extent();
  // Taken before the bad calls, so that the test can compare counts and need not know how many
  // Resize entries came earlier.
  const size_t resizes = Occurrences(Journal(*probe), "Resize");
  // A negative value in either direction, infinity, NaN and a finite size that is too large:
  // 20,000,000 twips are over 1.3 million pixels at 15 twips each.
  for (auto [width, height] : {std::pair{-15.0f, 300.0f},
                               {300.0f, -1.0f},
                               {inf, 300.0f},
                               {std::nanf(""), 300.0f},
                               {20'000'000.0f, 300.0f}}) {
    // The init captures give the lambda copies of its own; before C++20 a structured binding could
    // not be captured by name.
    EXPECT_EQ(ErrorRaisedBy([&, width = width, height = height] {
                probe->Resize(width, height);
              }).number(),
              380)
        << width << " x " << height;
  }
  // The same rule when the control sets its own extent, which reaches the host by another path
  // than Resize.
  EXPECT_EQ(ErrorRaisedBy([&] {
              Call(*probe, u"SetOwnExtent", {Variant::Single(-30), Variant::Single(300)});
            }).number(),
            380);
  EXPECT_EQ(probe->extent(), extent);
  EXPECT_EQ(Occurrences(Journal(*probe), "Resize"), resizes) << "a refusal raises no Resize";
}

TEST_P(HostConformance, ResizeFollowsTheExtentAndSettlesOrIsStopped) {
  auto probe = Open();
  const size_t shown = Occurrences(Journal(*probe), "Resize");
  EXPECT_EQ(shown, 1u) << "once when shown";
  probe->Resize(6000, 3000);
  probe->Resize(6000, 3000);  // no change, no Resize
  EXPECT_THAT(Journal(*probe), EndsWith(";Resize 6000x3000"));
  EXPECT_EQ(Occurrences(Journal(*probe), "Resize"), 2u);

  // The control's own change inside Resize: one more Resize once it has returned, then quiet.
  automation::PutProperty(probe->object(), u"FixedWidth", Variant::Single(3000));
  // The probe hears 6000x2400, sets its width to 3000 inside that event, then hears 3000x2400,
  // where the width already fits and nothing more follows. The expected text also shows that
  // setting FixedWidth alone raised no Resize.
  probe->Resize(6000, 2400);
  EXPECT_THAT(Journal(*probe), EndsWith("Resize 6000x3000;Resize 6000x2400;Resize 3000x2400"));
  EXPECT_EQ(probe->extent(), (Extent{3000, 2400}));

  // A control that changes its extent in every Resize is stopped after 16 rounds, reported.
  automation::PutProperty(probe->object(), u"FixedWidth", Variant::Single(0));
  // FixedWidth is back at 0 by now, so Wobble alone drives the changes.
  automation::PutProperty(probe->object(), u"Wobble", Variant::Boolean(true));
  const size_t before = Occurrences(Journal(*probe), "Resize");
  probe->Resize(1500, 1500);
  // The count includes the Resize raised by the call itself, so the limit covers all rounds and
  // not just the repeats.
  EXPECT_EQ(Occurrences(Journal(*probe), "Resize") - before, size_t{kMaxResizeRounds});
  const std::vector<Report> reports = host_->reports();
  // An ASSERT, because the lines below index the vector and must not run when it is empty.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(Utf8(reports[0].where), HasSubstr("Resize"));
  EXPECT_EQ(reports[0].number, 5);
  EXPECT_EQ(reports[0].source, host_->error_source());
  EXPECT_THAT(Utf8(reports[0].description), HasSubstr("after 16 rounds"));
}

TEST_P(HostConformance, TabVisitsEnabledBoxesAndButtonsByTabIndex) {
  auto probe = Open();
  // txtNote 0, cmdAsk 1, cmdFail 2, cmdOk 3; cmdMisuse (-1), the frame and the label never.
  probe->Focus(u"txtNote");
  std::vector<std::u16string> visited;
  // Four presses for four stops: the last one goes from cmdOk round to txtNote, which shows that
  // the order is a ring.
  for (int i = 0; i < 4; ++i) visited.push_back(probe->PressTab());
  EXPECT_THAT(visited, ::testing::ElementsAre(u"cmdAsk", u"cmdFail", u"cmdOk", u"txtNote"));
  Enable(*probe, u"cmdFail", false);
  // The loop ended on txtNote, so the next stop is cmdAsk again, and the one after it would be
  // cmdFail had it not been disabled.
  EXPECT_EQ(probe->PressTab(), u"cmdAsk");
  EXPECT_EQ(probe->PressTab(), u"cmdOk") << "a disabled button is passed by";
}

TEST_P(HostConformance, AnAccessKeyPressesTheFirstEnabledButtonThatMarksIt) {
  auto probe = Open();
  // No handler is set, so the question that cmdAsk raises goes unanswered and the probe sees 0.
  probe->PressAccessKey(u'a');
  EXPECT_THAT(Journal(*probe), EndsWith("Click cmdAsk;Answer 0"));
  // A second button marking O: the first made wins, until it is disabled.
  Call(*probe, u"MakeWidget",
       {Variant::Long(static_cast<int32_t>(control_host::WidgetKind::kCommandButton)),
        Variant::String(u"cmdOk2"), Variant::String(u""), Variant::Single(1200),
        Variant::Single(1500), Variant::Single(975), Variant::Single(375), Variant::String(u"&OK"),
        Variant::Long(5)});
  probe->PressAccessKey(u'o');
  EXPECT_THAT(Journal(*probe), EndsWith("Click cmdOk"));
  Enable(*probe, u"cmdOk", false);
  // Upper case here and lower case above: the key matches the marked letter in either case.
  probe->PressAccessKey(u'O');
  EXPECT_THAT(Journal(*probe), EndsWith("Click cmdOk2"));
  // The label's "&Note" marks no button.
  const std::string before = Journal(*probe);
  probe->PressAccessKey(u'n');
  // The whole journal is compared, so any reaction at all would show, not only a click.
  EXPECT_EQ(Journal(*probe), before);
  // Three buttons were pressed, but only cmdOk adds to the count; cmdAsk and cmdOk2 do not.
  EXPECT_EQ(Count(*probe), 1);
}

TEST_P(HostConformance, ADisabledButtonAndADesignedControlTakeNoClick) {
  auto running = Open();
  EXPECT_TRUE(automation::GetProperty(running->object(), u"UserMode").ToBoolean());
  Enable(*running, u"cmdOk", false);
  running->Click(u"cmdOk");
  EXPECT_THAT(Journal(*running), Not(HasSubstr("Click")));
  // Open gives the next control the same name, so this one is removed first.
  running->Remove();

  auto designed = Open(/*user_mode=*/false);
  EXPECT_FALSE(automation::GetProperty(designed->object(), u"UserMode").ToBoolean());
  // Both ways to a click are tried, the mouse and the access key, since a host could block one and
  // forget the other.
  designed->Click(u"cmdOk");
  designed->PressAccessKey(u'o');
  EXPECT_THAT(Journal(*designed), Not(HasSubstr("Click")));
  EXPECT_EQ(Count(*designed), 0);
}

TEST_P(HostConformance, StoredPropertySetsRoundTripAndTrackChanges) {
  // The third entry is a name the probe does not know: it must not disturb the restore, and it is
  // absent from what Save returns below.
  const control_host::PropertySet stored = {{u"Caption", Variant::String(u"Stored")},
                                            {u"Count", Variant::Long(3)},
                                            {u"Unknown", Variant::String(u"not the probe's")}};
  auto probe = Open(true, &stored);
  EXPECT_EQ(automation::GetProperty(probe->object(), u"Caption").ToString(), u"Stored");
  EXPECT_EQ(Count(*probe), 3);
  // Restoring values is not a change, although it sets the same properties as the assignment
  // below.
  EXPECT_FALSE(probe->changed());
  automation::PutProperty(probe->object(), u"Count", Variant::Long(4));
  EXPECT_TRUE(probe->changed());
  const control_host::PropertySet saved = probe->Save();
  // Saving clears the mark, so a second call without a new change would find nothing to store.
  EXPECT_FALSE(probe->changed());
  const control_host::PropertySet expected = {{u"Caption", Variant::String(u"Stored")},
                                              {u"Count", Variant::Long(4)}};
  EXPECT_EQ(saved, expected) << "what the control writes, as a new set";
  probe->Remove();

  // A new one stores its values also where they equal their defaults.
  auto fresh = Open();
  // The caption of a new control starts as its own name, here Probe1.
  const control_host::PropertySet defaults = {{u"Caption", Variant::String(u"Probe1")},
                                              {u"Count", Variant::Long(0)}};
  EXPECT_EQ(fresh->Save(), defaults);
  fresh->Remove();

  // A stored value the control cannot convert fails the restore with the control's error.
  const control_host::PropertySet wrong = {{u"Count", Variant::String(u"many")}};
  // Uses the host directly because this control needs another name. "many" cannot become a Long,
  // so error 13 has to come out of Open itself.
  EXPECT_EQ(ErrorRaisedBy([&] { host_->Open(u"Probe2", true, &wrong, nullptr); }).number(), 13);
}

TEST_P(HostConformance, ErrorsThatLeaveHandlersAreReportedIntactAndTheHostCarriesOn) {
  auto probe = Open();
  // None of these calls may throw: an error that leaves an event handler ends in reports(), and
  // the third click shows that the control still works after two failures.
  probe->Click(u"cmdFail");
  probe->Click(u"cmdMisuse");
  probe->Click(u"cmdOk");
  EXPECT_EQ(Count(*probe), 1);

  const std::vector<Report> reports = host_->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_THAT(Utf8(reports[0].where), HasSubstr("cmdFail"));
  // The probe's own number has to arrive unchanged, not folded into a general Automation error.
  EXPECT_EQ(reports[0].number, 31013);
  EXPECT_EQ(reports[0].source, u"Hostprobe.ctlProbe") << "the control's ProgID by default";
  EXPECT_EQ(reports[0].description, u"Probe failure");
  // The host's own error, caught by the control as its pending error and raised again.
  EXPECT_THAT(Utf8(reports[1].where), HasSubstr("cmdMisuse"));
  EXPECT_EQ(reports[1].number, 380);
  EXPECT_EQ(reports[1].source, host_->error_source());
  EXPECT_THAT(Utf8(reports[1].description), HasSubstr("txtNote cannot be moved there"));
}

TEST_P(HostConformance, AVetoThatFailsOrCannotBeStoredCancels) {
  // The rule behind the rows: where the handler fails or its answer cannot become a Long, the
  // control sees 1, which cancels, and one report is made. An untouched response stays 0 and lets
  // the action go ahead.
  const struct {
    const char* why;
    std::function<void(Variant& response)> answer;
    int32_t response;  // what the control sees
    int32_t reported;  // the error number reported, 0 for none
  } cases[] = {
      {"no answer", [](Variant&) {}, 0, 0},
      {"go ahead", [](Variant& r) { r = Variant::Long(0); }, 0, 0},
      {"a number", [](Variant& r) { r = Variant::Integer(2); }, 2, 0},
      {"a text that reads as a number", [](Variant& r) { r = Variant::String(u"1"); }, 1, 0},
      {"the handler fails",
       [](Variant& r) {
         // Agrees first and then fails, so the 0 already written must not survive the error.
         r = Variant::Long(0);
         throw ComError(1004, u"Form code", u"The handler broke");
       },
       1, 1004},
      {"the handler throws something else", [](Variant&) { throw std::runtime_error("odd"); }, 1,
       automation::error_number::kAutomationError},
      {"a text", [](Variant& r) { r = Variant::String(u"no thanks"); }, 1, 13},
      {"Null", [](Variant& r) { r = Variant::Null(); }, 1, 94},
      {"beyond a Long", [](Variant& r) { r = Variant::Double(1e12); }, 1, 6},
  };
  auto probe = Open();
  for (const auto& c : cases) {
    // The host keeps its reports through the whole loop, so each case is measured against the
    // count before it.
    const size_t reports_before = host_->reports().size();
    // Replaces the handler of the case before. Other events pass through with their arguments
    // untouched.
    probe->SetEventHandler([&](std::u16string_view event, DISPID, std::span<Variant> args) {
      if (event == u"Asked") c.answer(args[0]);
    });
    probe->Click(u"cmdAsk");
    EXPECT_THAT(Journal(*probe), EndsWith("Answer " + std::to_string(c.response))) << c.why;
    const std::vector<Report> reports = host_->reports();
    if (c.reported == 0) {
      EXPECT_EQ(reports.size(), reports_before) << c.why;
    } else {
      // Exactly one more: a failure may be neither swallowed nor reported twice.
      ASSERT_EQ(reports.size(), reports_before + 1) << c.why;
      EXPECT_THAT(Utf8(reports.back().where), HasSubstr("Asked")) << c.why;
      EXPECT_EQ(reports.back().number, c.reported) << c.why;
    }
  }
}

TEST_P(HostConformance, TimersTickOnlyWhileEnabledWithAnInterval) {
  auto probe = Open();
  // Started first and left enabled throughout, so any tick it gave would show in the last
  // comparison.
  Call(*probe, u"StartTimer", {Variant::String(u"tmrB"), Variant::Long(0)});
  Call(*probe, u"StartTimer", {Variant::String(u"tmrA"), Variant::Long(20)});
  host_->LetTimePass(300);
  // 300 against an interval of 20 leaves room for about fifteen ticks, but only one is demanded,
  // so a slow machine does not fail the test.
  EXPECT_GE(Occurrences(Journal(*probe), "Tick tmrA"), 1u);
  Call(*probe, u"StopTimer", {Variant::String(u"tmrA")});
  const std::string stopped = Journal(*probe);
  host_->LetTimePass(100);
  EXPECT_EQ(Journal(*probe), stopped) << "no ticks while disabled, none at interval 0";

  // A tick whose handler fails is reported with the host's error, and the host carries on.
  probe->SetEventHandler([](std::u16string_view event, DISPID, std::span<Variant> args) {
    // The probe uses the second argument as the timer's new interval, so -5 meets the same
    // refusal, 380, as the negative interval given to StartTimer in an earlier test.
    if (event == u"Ticked") args[1] = Variant::Long(-5);  // passed on as an interval: refused
  });
  Call(*probe, u"StartTimer", {Variant::String(u"tmrA"), Variant::Long(100)});
  host_->LetTimePass(300);
  const std::vector<Report> reports = host_->reports();
  // Not an exact count, since the timer may tick more than once in this time.
  ASSERT_FALSE(reports.empty());
  EXPECT_THAT(Utf8(reports[0].where), HasSubstr("tmrA"));
  EXPECT_EQ(reports[0].number, 380);
  EXPECT_EQ(reports[0].source, host_->error_source());
}

// Gives the runs readable endings in place of 0 and 1. GoogleTest accepts only letters, digits and
// underscores in such a name.
std::string BackEndName(const ::testing::TestParamInfo<BackEnd>& info) {
  return info.param == BackEnd::kHeadless ? "Headless" : "Desktop";
}

// Runs each test once per back-end, under names such as BothHosts/HostConformance.<test>/Headless.
// A further back-end needs its value here, a name above and a branch in the fixture's constructor.
INSTANTIATE_TEST_SUITE_P(BothHosts, HostConformance,
                         ::testing::Values(BackEnd::kHeadless, BackEnd::kDesktop), BackEndName);

}  // namespace
}  // namespace site_core::conformance
