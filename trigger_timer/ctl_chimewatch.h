// ctlChimewatch: a control, invisible at run time, that raises ExtendedTimerPop once when the
// local time of day reaches the time of day of its TimeToTrigger.
//
// It does not run one long timer to the trigger. Its one timer, tmrCheckIt, polls every 30
// seconds; a poll that finds the trigger 1 to 30 seconds ahead sets one countdown that ends at
// the trigger. When that countdown ends the control disables the timer and raises the event; it
// stays stopped until the container assigns Enabled again at run time.
//
//   idle       interval 0 (never computed), enabled either way: no ticks
//   disabled   interval computed, enabled False: no ticks
//   polling    interval 30000, enabled, countdown flag clear
//   countdown  interval 1000..30000 ending at the trigger, enabled, countdown flag set
//   fired      enabled False, countdown flag still set
//
// A new instance at run time polls from InitProperties; a restored instance stays idle until
// Enabled is assigned at run time. The time of day comes from the host's clock.
#ifndef TRIGGER_TIMER_CTL_CHIMEWATCH_H_
#define TRIGGER_TIMER_CTL_CHIMEWATCH_H_

#include <cstdint>

#include "control_host/user_control.h"

namespace trigger_timer {

class CtlChimewatch final : public control_host::UserControl {
 public:
  CtlChimewatch();

  // A new instance with one reference, as the class factory hands it out.
  static automation::IUnknown* Create();

  // The member table of _ctlChimewatch, which binds each member to its private accessor
  // (chimewatch_type_library.cc).
  struct Members;

 private:
  ~CtlChimewatch() override = default;

  void OnInitialize() override;
  void OnInitProperties() override;
  void OnReadProperties(control_host::PropertyBag& bag) override;
  void OnWriteProperties(control_host::PropertyBag& bag) override;
  void OnResize() override;
  void OnTick(control_host::Widget& widget) override;

  // The next interval of tmrCheckIt, in milliseconds; sets or clears the countdown flag.
  int16_t ComputeInterval();

  bool GetEnabled() const;
  void PutEnabled(bool enabled);
  automation::DATE GetTimeToTrigger() const { return time_to_trigger_; }
  void PutTimeToTrigger(const automation::Variant& value);

  // tmrCheckIt; throws when the control has no site and so no timer.
  control_host::Widget& CheckIt() const;

  control_host::Widget* check_it_ = nullptr;
  automation::DATE time_to_trigger_ = 0;
  bool countdown_ = false;
};

}  // namespace trigger_timer

#endif  // TRIGGER_TIMER_CTL_CHIMEWATCH_H_
