#include "trigger_timer/ctl_chimewatch.h"

#include "automation/date_time.h"
#include "automation/error.h"
#include "trigger_timer/chimewatch_type_library.h"
#include "trigger_timer/trigger_interval.h"

namespace trigger_timer {

using automation::ComError;
using automation::DATE;
using automation::Variant;
using control_host::PropertyBag;
using control_host::Widget;
using control_host::WidgetDefinition;
using control_host::WidgetKind;

namespace {

constexpr char16_t kProgId[] = u"Chimewatch.ctlChimewatch";
constexpr float kFixedExtent = 420;  // twips, both sides

}  // namespace

CtlChimewatch::CtlChimewatch() : UserControl(kChimewatchClass, kProgId, kChimewatchInvokers) {}

automation::IUnknown* CtlChimewatch::Create() {
  return static_cast<automation::IDispatch*>(new CtlChimewatch());
}

Widget& CtlChimewatch::CheckIt() const {
  // The widgets are the host's: they go when the site does (Terminate, or the site withdrawn).
  if (!has_site() || check_it_ == nullptr) {
    throw ComError(automation::error_number::kObjectNotSet, kProgId,
                   u"The control has no site, so it has no timer: it works only while placed in "
                   u"a container.");
  }
  return *check_it_;
}

void CtlChimewatch::OnInitialize() {
  // The design: tmrCheckIt at the origin, interval 0 (no ticks until one is computed), enabled.
  check_it_ = nullptr;
  WidgetDefinition timer;
  timer.kind = WidgetKind::kTimer;
  timer.name = u"tmrCheckIt";
  timer.interval = 0;
  timer.enabled = true;
  check_it_ = &AddWidget(timer);
}

int16_t CtlChimewatch::ComputeInterval() {
  // Now first, then the trigger.
  const DATE now = automation::Now(&HostClock());
  const TriggerInterval next = ComputeTriggerInterval(now, GetTimeToTrigger());
  countdown_ = next.countdown;
  return next.milliseconds;
}

bool CtlChimewatch::GetEnabled() const {
  return CheckIt().Enabled();
}

void CtlChimewatch::PutEnabled(bool enabled) {
  Widget& timer = CheckIt();
  // At run time the interval and countdown flag are computed even when the timer is being
  // stopped; they wait until it is enabled again. In the designer the interval stays as it was.
  if (AmbientUserMode()) timer.SetInterval(ComputeInterval());
  timer.SetEnabled(enabled);
  PropertyChanged(u"Enabled");
}

void CtlChimewatch::PutTimeToTrigger(const Variant& value) {
  const Variant given = value.Dereferenced();
  if (!automation::IsDate(given)) Raise(automation::error_number::kInvalidPropertyValue);
  // The value is kept exactly as given, date part and any fraction of a second included, so that
  // the get returns it unchanged; ComputeInterval uses only its time of day, rounded to the
  // whole second. The timer is not touched: the new trigger counts from the next computation.
  time_to_trigger_ = given.ToDate();
  PropertyChanged(u"TimeToTrigger");
}

void CtlChimewatch::OnInitProperties() {
  // A new instance at run time starts polling at once. The trigger is still 0 here, so the span
  // is 0 or less and the interval is the poll interval.
  if (AmbientUserMode()) CheckIt().SetInterval(ComputeInterval());
  time_to_trigger_ = 0;
}

void CtlChimewatch::OnReadProperties(PropertyBag& bag) {
  // No interval is computed: a restored control stays idle until Enabled is assigned at run
  // time. A value that does not convert ends the restore where it stands: a bad "Enabled"
  // before anything changed, a bad "TimeToTrigger" after the enabled state was set.
  const bool enabled = bag.ReadProperty(u"Enabled", Variant::Boolean(true)).ToBoolean();
  CheckIt().SetEnabled(enabled);
  time_to_trigger_ = bag.ReadProperty(u"TimeToTrigger", Variant::Integer(0)).ToDate();
}

void CtlChimewatch::OnWriteProperties(PropertyBag& bag) {
  bag.WriteProperty(u"Enabled", Variant::Boolean(CheckIt().Enabled()), Variant::Boolean(true));
  bag.WriteProperty(u"TimeToTrigger", Variant::Date(time_to_trigger_), Variant::Integer(0));
}

void CtlChimewatch::OnResize() {
  // Every time, without comparing: the host reports a resize only when the extent changed, so
  // this causes at most one more Resize, which changes nothing.
  SetExtent(kFixedExtent, kFixedExtent);
}

void CtlChimewatch::OnTick(Widget& widget) {
  if (&widget != check_it_) return;
  if (countdown_) {
    // The countdown has reached the trigger. The timer stops before the container hears of it,
    // so no further tick can arrive while its handlers run; the flag stays set, and whatever a
    // handler assigns to Enabled stands when the event returns.
    widget.SetEnabled(false);
    RaiseEvent(kExtendedTimerPop);
    return;
  }
  widget.SetInterval(ComputeInterval());
  widget.SetEnabled(true);
}

}  // namespace trigger_timer
