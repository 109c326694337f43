// The host side of widgets and events, without a control: timers, geometry read back on the
// pixel grid, refusals, and events one at a time.
#include "container/host_widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "container/event_queue.h"

namespace container {
namespace {

using control_host::WidgetEvent;
using control_host::WidgetKind;
using control_host::WidgetSpec;

// Only the kind, the name and the interval vary between tests. The interval defaults to 0, so a
// timer made without one starts idle, which the first test relies on.
WidgetSpec Spec(WidgetKind kind, const char16_t* name, int32_t interval = 0) {
  return WidgetSpec{kind, name, -1, 0, 0, 0, 0, u"", 0, interval, automation::VARIANT_TRUE};
}

// The widgets are locals of each test body, so they are destroyed before surface_, errors_ and
// events_, which they use by reference or pointer. All widgets of one test share errors_, so
// last() is the most recent refusal, whichever widget caused it.
class HostWidgetTest : public ::testing::Test {
 protected:
  // The scale belongs to the widget, so one test can make widgets at several resolutions on the
  // same surface. At the default 96 dpi a pixel is 1440 / 96 = 15 twips.
  std::unique_ptr<HostedWidget> Make(const WidgetSpec& spec, double dpi = 96) {
    return std::make_unique<HostedWidget>(1, spec, &surface_, TwipsScale(dpi), errors_,
                                          [this](HostedWidget& widget, WidgetEvent event) {
                                            events_.push_back({widget.name(), event});
                                          });
  }
  QWidget surface_;
  SiteErrors errors_;
  // Pairs of widget name and event in order of arrival, so a test can check both who fired and
  // when.
  std::vector<std::pair<std::u16string, WidgetEvent>> events_;
};

// A timer runs only while it is enabled and its interval is above 0. The steps change one
// condition at a time, so each assertion shows the effect of that condition alone.
TEST_F(HostWidgetTest, TimerTicksOnlyWhileEnabledWithAnInterval) {
  auto timer = Make(Spec(WidgetKind::kTimer, u"tmrCheckIt"));
  ASSERT_NE(timer->timer(), nullptr);
  EXPECT_FALSE(timer->timer()->isActive()) << "interval 0 gives no ticks";
  EXPECT_EQ(timer->timer()->timerType(), Qt::PreciseTimer);

  ASSERT_EQ(timer->SetInterval(20), automation::S_OK);
  EXPECT_TRUE(timer->timer()->isActive());
  ASSERT_EQ(timer->SetEnabled(automation::VARIANT_FALSE), automation::S_OK);
  EXPECT_FALSE(timer->timer()->isActive());
  // The new interval is accepted while the timer is disabled and only stored. Reading the enabled
  // flag back afterwards shows that setting an interval does not enable the timer as a side
  // effect.
  ASSERT_EQ(timer->SetInterval(10), automation::S_OK);
  EXPECT_FALSE(timer->timer()->isActive()) << "a disabled timer stays quiet";
  automation::VARIANT_BOOL enabled = automation::VARIANT_TRUE;
  timer->GetEnabled(&enabled);
  EXPECT_EQ(enabled, automation::VARIANT_FALSE);

  ASSERT_EQ(timer->SetEnabled(automation::VARIANT_TRUE), automation::S_OK);
  // Waiting for two ticks proves that the timer repeats instead of firing once. The 2000 ms are an
  // upper limit, not a fixed delay: the macro runs the event loop and goes on as soon as the
  // condition holds.
  QTRY_VERIFY_WITH_TIMEOUT(events_.size() >= 2, 2000);
  EXPECT_EQ(events_[0], std::make_pair(std::u16string(u"tmrCheckIt"), WidgetEvent::kTick));
  ASSERT_EQ(timer->SetInterval(0), automation::S_OK);
  EXPECT_FALSE(timer->timer()->isActive());
}

TEST_F(HostWidgetTest, SettingTheIntervalRestartsTheCountdown) {
  auto timer = Make(Spec(WidgetKind::kTimer, u"tmr", 400));
  QTest::qWait(250);
  ASSERT_EQ(timer->SetInterval(400), automation::S_OK);
  // After 250 of 400 ms only about 150 would be left without a restart, so more than 300 can only
  // mean a fresh countdown.
  EXPECT_GT(timer->timer()->remainingTime(), 300) << "the countdown starts again from now";
  // Enabling a timer that already runs is no new start: its countdown goes on.
  QTest::qWait(250);
  ASSERT_EQ(timer->SetEnabled(automation::VARIANT_TRUE), automation::S_OK);
  // The second wait again leaves about 150 ms. Had the enable restarted the timer, the value would
  // be back near 400.
  EXPECT_LT(timer->timer()->remainingTime(), 300);
  // Enabling a stopped one starts a full countdown.
  ASSERT_EQ(timer->SetEnabled(automation::VARIANT_FALSE), automation::S_OK);
  ASSERT_EQ(timer->SetEnabled(automation::VARIANT_TRUE), automation::S_OK);
  EXPECT_GT(timer->timer()->remainingTime(), 300);
}

TEST_F(HostWidgetTest, GeometryIsReadBackOnThePixelGrid) {
  // A pixel is 15 twips at 96 dpi, 12 at 120 and 10 at 144. So 130 twips at 96 dpi are 8.67
  // pixels, snap to 9 and read back as 135, while at 144 dpi they are exactly 13 pixels and come
  // back unchanged.
  const struct {
    double dpi;
    float set, read_back;
  } cases[] = {
      {96, 1440, 1440},                   // one inch, 96 pixels
      {96, 100, 105},                     // 6.67 pixels snap to 7, which is 105 twips
      {96, 130, 135},   {120, 130, 132},  // 10.83 pixels snap to 11
      {144, 130, 130},
  };
  for (const auto& c : cases) {
    auto button = Make(Spec(WidgetKind::kCommandButton, u"cmdNew"), c.dpi);
    // One value serves for all four arguments, so checking left and height below covers both a
    // position and a size.
    ASSERT_EQ(button->Move(c.set, c.set, c.set, c.set), automation::S_OK);
    float left, top, width, height;
    ASSERT_EQ(button->GetRect(&left, &top, &width, &height), automation::S_OK);
    EXPECT_FLOAT_EQ(left, c.read_back) << c.dpi << " dpi, " << c.set;
    EXPECT_FLOAT_EQ(height, c.read_back) << c.dpi << " dpi, " << c.set;
  }
  // A widget takes no negative size: it reports zero.
  auto frame = Make(Spec(WidgetKind::kFrame, u"fraBorder"));
  // The negative width is accepted, not refused as an error. The 150 twips are exactly 10 pixels
  // at 96 dpi, so the height comes back without rounding.
  ASSERT_EQ(frame->Move(0, 0, -300, 150), automation::S_OK);
  float left, top, width, height;
  frame->GetRect(&left, &top, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 150);
}

TEST_F(HostWidgetTest, WidgetsOfferWhatTheirKindHasAndRefuseTheRest) {
  auto button = Make(Spec(WidgetKind::kCommandButton, u"cmdNew"));
  ASSERT_EQ(button->SetCaption(u"Ne&w", 4), automation::S_OK);
  EXPECT_EQ(static_cast<QPushButton*>(button->widget())->text(), QStringLiteral("Ne&w"));
  automation::BSTR text = nullptr;
  EXPECT_TRUE(automation::Failed(button->GetText(&text)));
  ASSERT_TRUE(errors_.last().has_value());
  EXPECT_EQ(errors_.last()->number(), 438);
  EXPECT_THAT(automation::Utf8FromUtf16(errors_.last()->description()),
              ::testing::HasSubstr("command button has no text"));

  auto timer = Make(Spec(WidgetKind::kTimer, u"tmr"));
  EXPECT_TRUE(automation::Failed(timer->SetInterval(-1)));
  EXPECT_EQ(errors_.last()->number(), 380);
  // NaN compares false with every bound, so a plain range test can let it through; the timer has
  // to refuse it although it draws nothing.
  EXPECT_TRUE(automation::Failed(timer->Move(0, 0, std::nanf(""), 1)));
  EXPECT_EQ(errors_.last()->number(), 380);

  auto box = Make(Spec(WidgetKind::kTextBox, u"txtCity"));
  ASSERT_EQ(box->SetText(u"Oslo", 4), automation::S_OK);
  // Writes to the line edit directly, past SetText, so GetText passes only if it reads the live
  // widget and not a remembered "Oslo".
  static_cast<QLineEdit*>(box->widget())->setText(QStringLiteral("Bergen"));  // the user types
  ASSERT_EQ(box->GetText(&text), automation::S_OK);
  EXPECT_EQ(automation::BstrView(text), u"Bergen");
  // GetText hands the string over to the caller, who has to free it.
  automation::SysFreeString(text);
}

TEST_F(HostWidgetTest, ClicksAndAccessKeysReachTheControl) {
  surface_.show();
  auto button = Make(Spec(WidgetKind::kCommandButton, u"cmdNext"));
  button->SetCaption(u"&Next", 5);
  button->Move(0, 0, 1000, 400);
  QTest::mouseClick(button->widget(), Qt::LeftButton);
  // Qt matches a shortcut only in the active window, so without this step the Alt+N below would
  // press nothing.
  QApplication::setActiveWindow(&surface_);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&surface_));
  // Through the window, as the system delivers keys, so that shortcuts are seen.
  QTest::keyClick(surface_.windowHandle(), Qt::Key_N, Qt::AltModifier);
  // An access key presses the button visibly: the click follows a moment later.
  QTRY_COMPARE_WITH_TIMEOUT(events_.size(), size_t{2}, 2000);
  // Entry 0 came from the mouse click, so entry 1 is the one the access key caused.
  EXPECT_EQ(events_[1], std::make_pair(std::u16string(u"cmdNext"), WidgetEvent::kClick));
}

TEST(EventQueue, AnEventDuringAnotherWaitsUntilItHasReturned) {
  EventQueue queue;
  std::vector<std::string> order;
  // Only the addresses matter, as identities. The address of tick_key serves as a coalescing key
  // for the ticks and, separately, as the owner of the other control's click.
  int owner = 0, tick_key = 0;
  queue.Deliver(&owner, nullptr, [&] {
    order.push_back("click begins");
    // A nested loop delivers two ticks of one timer and a click of another control.
    queue.Deliver(&owner, &tick_key, [&] { order.push_back("tick"); });
    queue.Deliver(&owner, &tick_key, [&] { order.push_back("tick again"); });
    queue.Deliver(&tick_key, nullptr, [&] { order.push_back("other click"); });
    EXPECT_TRUE(queue.busy());
    order.push_back("click ends");
  });
  // "tick again" is missing because it shares its key with a "tick" that was still waiting, so the
  // two became one. The rest ran in order of arrival before the outer Deliver returned.
  EXPECT_THAT(order, ::testing::ElementsAre("click begins", "click ends", "tick", "other click"));
  EXPECT_FALSE(queue.busy());

  // What waits for a control that goes away is dropped.
  order.clear();
  queue.Deliver(&owner, nullptr, [&] {
    queue.Deliver(&tick_key, nullptr, [&] { order.push_back("gone"); });
    queue.Cancel(&tick_key);
  });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace container
