// HeadlessWidget: a widget of the headless host, held in memory. It reports back exactly what
// was set (geometry as Single twips, unsnapped), offers each kind only its own operations, and
// runs its timer on the host's virtual clock.
//
// Operations by kind (anything else fails with 438):
//   frame, command button, label: caption get/set
//   text box: text get/set
//   every kind: move, rectangle, enabled get/set
//   timer: interval get/set
// A negative or non-finite size or position, or a negative interval, fails with 380 and changes
// nothing.
#ifndef CONTROL_HOST_HEADLESS_WIDGET_H_
#define CONTROL_HOST_HEADLESS_WIDGET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/error.h"
#include "control_host/host_interfaces.h"
#include "control_host/virtual_clock.h"

namespace control_host {

// "frame", "command button", "text box", "label", "timer".
std::u16string_view WidgetKindName(WidgetKind kind);

// The letter after the single "&" of a caption ("Ne&w" gives 'w'; "&&" is a literal ampersand);
// nullopt when the caption marks none.
std::optional<char16_t> AccessKeyOf(std::u16string_view caption);

// Everything a widget reports, as the host holds it.
struct WidgetState {
  int32_t id = 0;
  WidgetKind kind = WidgetKind::kFrame;
  std::u16string name;
  std::u16string parent;  // the containing frame's name; empty: the control surface
  float left = 0, top = 0, width = 0, height = 0;
  std::u16string caption;  // frames, buttons, labels
  std::u16string text;     // text boxes
  bool enabled = true;
  int32_t tab_index = -1;
  int32_t interval = 0;                 // timers, milliseconds
  std::optional<int64_t> next_tick_ms;  // timers: milliseconds to the next tick, when running
};

// What a widget needs from the site that made it.
class WidgetOwner {
 public:
  // Records `error` as the site's last error and returns its HRESULT.
  virtual HRESULT Fail(const automation::ComError& error) = 0;
  // After the control's Terminate every call on its site and widgets fails.
  virtual bool terminated() const = 0;
  virtual VirtualClock& clock() = 0;
  // A timer of this owner is due.
  virtual void DeliverTick(int32_t widget_id) = 0;

 protected:
  ~WidgetOwner() = default;
};

class HeadlessWidget final : public IHostWidget, private VirtualClock::Timer {
 public:
  // `spec` must be valid (the site checks it); a timer that is enabled with an interval starts.
  HeadlessWidget(WidgetOwner& owner, int32_t id, const WidgetSpec& spec, std::u16string parent);
  ~HeadlessWidget();
  HeadlessWidget(const HeadlessWidget&) = delete;
  HeadlessWidget& operator=(const HeadlessWidget&) = delete;

  // IHostWidget.
  HRESULT GetCaption(BSTR* caption) override;
  HRESULT SetCaption(const char16_t* text, uint32_t length) override;
  HRESULT GetText(BSTR* text) override;
  HRESULT SetText(const char16_t* text, uint32_t length) override;
  HRESULT Move(float left, float top, float width, float height) override;
  HRESULT GetRect(float* left, float* top, float* width, float* height) override;
  HRESULT SetInterval(int32_t milliseconds) override;
  HRESULT GetInterval(int32_t* milliseconds) override;
  HRESULT SetEnabled(VARIANT_BOOL enabled) override;
  HRESULT GetEnabled(VARIANT_BOOL* enabled) override;

  // The host's side.
  WidgetState State() const;
  int32_t id() const { return state_.id; }
  WidgetKind kind() const { return state_.kind; }
  const std::u16string& name() const { return state_.name; }
  const std::u16string& caption() const { return state_.caption; }
  bool enabled() const { return state_.enabled; }
  int32_t tab_index() const { return state_.tab_index; }
  // Text boxes and command buttons take the focus; frames, labels and timers never do.
  bool CanTakeFocus() const;
  // The user's typing: replaces the text without telling the control.
  void ReplaceTextAsUser(std::u16string text) { state_.text = std::move(text); }
  // Stops the countdown for good (the control was terminated).
  void StopTimer();

 private:
  void OnTimerDue() override;
  // Common checks of every IHostWidget call; S_OK when the call may go ahead.
  HRESULT Admit(bool kind_offers_it, std::u16string_view operation);
  void RestartCountdownIfRunnable();

  WidgetOwner& owner_;
  WidgetState state_;
};

}  // namespace control_host

#endif  // CONTROL_HOST_HEADLESS_WIDGET_H_
