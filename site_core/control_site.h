// ControlSite: everything a host decides about one control, written once for every host. A host
// supplies only a SiteBackend (its widgets, its surface, its clock and where reports go); the
// site does the rest:
//   - wiring: the host's event sink is advised before SetSite, so events the control raises in
//     its Initialize reach the container; Terminate runs with the sink still connected;
//   - validation: widget specs (a name, unique without regard to case; a known kind; a parent
//     that is one of the control's frames), geometry (positions finite, sizes finite and 0 or
//     more, extents at most kLargestExtentTwips) and intervals (0 or more);
//   - the widgets' rules: what each kind offers (438 otherwise), timers' countdowns, the Tab
//     order, access keys;
//   - the extent and Resize: raised once when the control is shown (its first InitProperties or
//     ReadProperties), then whenever the extent the surface reports changes; a change made
//     inside Resize is followed by one more Resize after the handler returns, and a control that
//     never settles is stopped after kMaxResizeRounds with error 5 reported;
//   - stored property sets (PropertySet through PropertySetBag) and the changed flag;
//   - the boundary guard: every IControlSite and IHostWidget call catches what it throws and
//     answers an HRESULT, keeping the error for GetLastError; every call into the control turns
//     its HRESULT and EXCEPINFO back into the same ComError;
//   - reports: errors that leave a control's handler (a click, a tick, Resize, Terminate) or
//     the container's event handler go to SiteBackend::ReportError, never lost;
//   - the veto fails closed: when the container's handler of an event with a by-reference
//     `Response` fails, or its answer cannot be stored there, Response is set to kVetoCancel.
//
// Called on the host's thread only; nothing here is thread-safe.
#ifndef SITE_CORE_CONTROL_SITE_H_
#define SITE_CORE_CONTROL_SITE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/error.h"
#include "automation/type_description.h"
#include "automation/variant.h"
#include "control_host/host_interfaces.h"
#include "site_core/event_sink.h"
#include "site_core/property_set.h"

namespace site_core {

using automation::ComError;
using automation::DISPID;
using automation::HRESULT;
using automation::Variant;
using control_host::WidgetEvent;
using control_host::WidgetKind;
using control_host::WidgetSpec;

// Resize rounds before the site gives up on a control that keeps changing its extent.
inline constexpr int kMaxResizeRounds = 16;
// The largest extent a control may have, twips: what a form file holds.
inline constexpr float kLargestExtentTwips = 10'000'000.0f;
// The answer a failed veto gives: the cancel member of a response (0 lets a change go ahead,
// anything else cancels it; 1 is the cancel that the controls declare, expCancel).
inline constexpr int32_t kVetoCancel = 1;

// "frame", "command button", "text box", "label", "timer".
std::u16string_view WidgetKindName(WidgetKind kind);

// The letter after the single "&" of a caption ("Ne&w" gives 'w'; "&&" is a literal ampersand);
// nullopt when the caption marks none.
std::optional<char16_t> AccessKeyOf(std::u16string_view caption);

struct Extent {
  float width = 0, height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

struct Rect {
  float left = 0, top = 0, width = 0, height = 0;
};

// What the control itself set of its extent, in order.
struct ExtentCall {
  enum Kind { kWidth, kHeight, kBoth };
  Kind kind;
  float width, height;  // the extent after the call
};

// Where an error that reached the host came from, and its subject.
enum class ErrorOrigin {
  kClick,      // a click handler; the subject is the button's name
  kTick,       // a tick handler; the timer's name
  kResize,     // Resize; no subject
  kTerminate,  // Terminate; no subject
  kHandler,    // the container's own handler of an event; the event's name
};

// "click cmdNew", "tick tmrCheckIt", "Resize", "Terminate", "handler of ValidateData".
std::u16string OriginText(ErrorOrigin origin, std::u16string_view subject);

// One widget's toolkit side. The site has checked every argument before it calls.
class WidgetBackend {
 public:
  virtual ~WidgetBackend() = default;
  // Frames, command buttons and labels.
  virtual std::u16string Caption() const = 0;
  virtual void SetCaption(std::u16string_view caption) = 0;
  // Text boxes.
  virtual std::u16string Text() const = 0;
  virtual void SetText(std::u16string_view text) = 0;
  // Places the widget (twips, relative to its frame or the surface); a toolkit may snap it to
  // its grid, and GetRect reports where it stands.
  virtual void SetRect(const Rect& rect) = 0;
  virtual Rect GetRect() const = 0;
  // Every kind but timers: shown enabled or disabled.
  virtual void SetEnabled(bool enabled) = 0;
  // Timers: a periodic countdown of `interval_ms` (> 0) starting now, replacing any running
  // one; or none. The end of each countdown is told to SiteWidget::CountdownEnded.
  virtual void StartCountdown(int32_t interval_ms) = 0;
  virtual void StopCountdown() = 0;
};

class ControlSite;

// A widget as the site holds it: the contract's rules over a WidgetBackend.
class SiteWidget final : public control_host::IHostWidget {
 public:
  SiteWidget(ControlSite& site, int32_t id, const WidgetSpec& spec, SiteWidget* parent);
  ~SiteWidget();
  SiteWidget(const SiteWidget&) = delete;
  SiteWidget& operator=(const SiteWidget&) = delete;

  int32_t id() const { return id_; }
  WidgetKind kind() const { return kind_; }
  const std::u16string& name() const { return name_; }
  SiteWidget* parent() const { return parent_; }
  int32_t tab_index() const { return tab_index_; }
  bool enabled() const { return enabled_; }
  int32_t interval() const { return interval_; }  // timers
  std::u16string caption() const;                 // empty for kinds without one
  std::u16string text() const;                    // empty for kinds without one
  Rect rect() const { return backend_->GetRect(); }
  WidgetBackend& backend() const { return *backend_; }
  // Text boxes and command buttons, while enabled; frames, labels and timers never.
  bool CanTakeFocus() const;
  // A tick handed over now is still due: the timer runs and its countdown was not started
  // again or stopped since the tick came.
  bool TickDue() const;

  // The toolkit's side: a countdown ended; the user clicked the button.
  void CountdownEnded();
  void Clicked();

  // IHostWidget.
  HRESULT GetCaption(automation::BSTR* caption) override;
  HRESULT SetCaption(const char16_t* text, uint32_t length) override;
  HRESULT GetText(automation::BSTR* text) override;
  HRESULT SetText(const char16_t* text, uint32_t length) override;
  HRESULT Move(float left, float top, float width, float height) override;
  HRESULT GetRect(float* left, float* top, float* width, float* height) override;
  HRESULT SetInterval(int32_t milliseconds) override;
  HRESULT GetInterval(int32_t* milliseconds) override;
  HRESULT SetEnabled(automation::VARIANT_BOOL enabled) override;
  HRESULT GetEnabled(automation::VARIANT_BOOL* enabled) override;

 private:
  friend class ControlSite;
  bool HasCaption() const;
  // Throws 91 after Terminate, 438 when the kind does not offer `operation`.
  void Admit(bool kind_offers_it, std::u16string_view operation) const;
  void RestartCountdownIfRunnable();
  void StopCountdown();

  ControlSite& site_;
  int32_t id_;
  WidgetKind kind_;
  std::u16string name_;
  SiteWidget* parent_;
  int32_t tab_index_;
  bool enabled_;
  int32_t interval_ = 0;
  uint64_t countdown_ = 0;                // counts the countdowns started or stopped
  uint64_t ticked_in_countdown_ = ~0ull;  // the countdown the last tick ended
  std::unique_ptr<WidgetBackend> backend_;
};

// What a host supplies for one control.
class SiteBackend {
 public:
  // The toolkit side of `widget` (valid spec; `parent` is the frame's backend, null for the
  // surface).
  virtual std::unique_ptr<WidgetBackend> MakeWidget(SiteWidget& widget, const WidgetSpec& spec,
                                                    WidgetBackend* parent) = 0;
  // Gives the control's surface this extent (valid) and answers what the surface reports now.
  virtual Extent ApplyExtent(Extent extent) = 0;
  // The host's "now", local, to the whole second.
  virtual automation::DATE Now() = 0;
  // Runs `deliver` (one widget event for the control) now, or once the event being handled has
  // returned; `coalesce_key`, when not null, marks deliveries of which one waiting is enough.
  // By value: a back-end that queues the call keeps it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void Deliver(const void* coalesce_key, std::function<void()> deliver) {
    (void)coalesce_key;
    deliver();
  }
  // An error reached the host; `what` says where ("click cmdNew", "Resize", ...).
  virtual void ReportError(ErrorOrigin origin, std::u16string_view what, const ComError& error) = 0;
  // A property-change notice.
  virtual void PropertyChanged(std::u16string_view property) = 0;
  // An event the control fired, its arguments as passed (by-reference ones dereferenced), before
  // the container's handler sees it.
  virtual void EventFired(std::u16string_view event, DISPID dispid, std::span<const Variant> args) {
    (void)event, (void)dispid, (void)args;
  }
  // The Tab order changed (a widget was made): the widgets Tab visits, in order.
  virtual void TabOrderChanged(std::span<SiteWidget* const> order) { (void)order; }
  // The extent the surface reports changed.
  virtual void ExtentChanged() {}

 protected:
  ~SiteBackend() = default;
};

// The container's handler of one control's events: the event's name and DISPID, and its
// arguments in declaration order, by-reference ones dereferenced. Assigning to an argument the
// control passed by reference is the answer the control sees (converted to the type it passed);
// other changes are ignored. An exception leaving the handler is reported and its answers are
// not taken (a veto is answered with cancel).
using EventHandler =
    std::function<void(std::u16string_view event, DISPID dispid, std::span<Variant> args)>;

class ControlSite final : private control_host::IControlSite {
 public:
  // `error_source` is the source of the host's own errors.
  ControlSite(SiteBackend& backend, std::u16string name, bool user_mode,
              std::u16string error_source);
  ~ControlSite();
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;

  // ---- Lifecycle.
  // Wires `object`: IControl and IDispatch (430 when it lacks one), the event sink on the
  // connection point of `description`'s default source (430 when it declares events and offers
  // no connection point), then SetSite, inside which the control's Initialize runs. A failure
  // leaves the site terminated, the control released without Terminate, and throws.
  // `description` may be null (no events are connected) and must outlive the site.
  void Attach(automation::ComPtr<automation::IUnknown> object,
              const automation::ClassDescription* description);
  // A new instance. The first of InitProperties and ReadProperties shows the control (its first
  // Resize); the handler's error, if any, is thrown after that.
  void InitProperties();
  // Restores from `set`.
  void ReadProperties(const control_host::PropertySet& set);
  // WriteProperties into a new set; every written entry is stored, also one equal to its default.
  control_host::PropertySet Save();
  // A property-change notice came since Attach or the last successful Save.
  bool changed() const { return changed_; }
  // Terminate (its error reported), then release the control. A host must not terminate a
  // control from inside one of its own calls (see busy()).
  void Terminate();
  bool live() const { return state_ == State::kLive; }
  bool terminated() const { return state_ == State::kTerminated; }
  // Calls into the control now running.
  bool busy() const { return busy_ > 0; }
  // Throws 91 unless the control is live.
  void CheckLive() const;

  // ---- What the container sees.
  const std::u16string& name() const { return name_; }
  void set_name(std::u16string name) { name_ = std::move(name); }
  bool user_mode() const { return user_mode_; }
  void set_user_mode(bool user_mode) { user_mode_ = user_mode; }
  automation::IDispatch* dispatch() const { return dispatch_.get(); }
  const automation::ClassDescription* description() const { return description_; }
  const std::u16string& error_source() const { return error_source_; }
  // A host error of this site: `number`, the host's source, `description`.
  ComError HostError(int32_t number, std::u16string description) const;

  // ---- Events.
  void SetEventHandler(EventHandler handler) { event_handler_ = std::move(handler); }

  // ---- Widgets.
  const std::vector<std::unique_ptr<SiteWidget>>& widgets() const { return widgets_; }
  SiteWidget* WidgetById(int32_t id) const;
  // By name without regard to case; null when none.
  SiteWidget* FindWidget(std::u16string_view name) const;
  // The same, throwing 5 when none has the name or it is not of `kind`.
  SiteWidget& RequireWidget(std::u16string_view name, std::optional<WidgetKind> kind) const;
  // The widgets Tab visits: those that can take the focus with a tab index of 0 or more, by tab
  // index (equal indices in creation order).
  std::vector<SiteWidget*> TabOrder() const;
  // The first enabled command button, in creation order, whose caption marks `letter` (without
  // regard to case); null when none does.
  SiteWidget* AccessKeyTarget(char16_t letter) const;
  // The user clicks `button`: the click goes through SiteBackend::Deliver to the control. False,
  // and nothing happens, when it is no enabled command button or the control is being designed
  // (UserMode False: the designer shows a control's buttons, it does not press them).
  bool Click(SiteWidget& button);
  // The widget whose event the control is handling now; null between events.
  const SiteWidget* current_widget() const { return current_widget_; }

  // ---- The extent, twips.
  // The container sizes the control: 380 for a size that is not finite, negative or beyond
  // kLargestExtentTwips. Before the control is shown nothing is raised.
  void Resize(float width, float height);
  Extent extent() const { return extent_; }
  int resize_count() const { return resize_count_; }
  const std::vector<ExtentCall>& extent_calls() const { return extent_calls_; }

 private:
  friend class SiteWidget;
  enum class State { kNew, kLive, kTerminated };

  // IControlSite.
  HRESULT GetUserMode(automation::VARIANT_BOOL* user_mode) override;
  HRESULT GetExtenderName(automation::BSTR* name) override;
  HRESULT OnPropertyChanged(const char16_t* property_name) override;
  HRESULT GetExtent(float* width, float* height) override;
  HRESULT SetWidth(float width) override;
  HRESULT SetHeight(float height) override;
  HRESULT SetExtent(float width, float height) override;
  HRESULT GetScaleSize(float* scale_width, float* scale_height) override;
  HRESULT CreateWidget(const WidgetSpec* spec, int32_t* widget_id,
                       control_host::IHostWidget** widget) override;
  HRESULT GetNow(automation::DATE* now) override;
  HRESULT GetLastError(automation::EXCEPINFO* error) override;

  // The boundary guard of the site's and its widgets' calls: runs `body`; an exception becomes
  // the last error and its HRESULT.
  template <class Body>
  HRESULT Guard(Body&& body);
  HRESULT Fail(const ComError& error);
  // Throws 91 once the control was terminated.
  void CheckSiteOpen() const;
  // Runs one IControl call; throws its error.
  template <class Body>
  void CallControl(Body&& call);
  // Runs one IControl call for something the control handles; reports its error.
  template <class Body>
  void HandleEvent(ErrorOrigin origin, std::u16string_view subject, Body&& call);
  void Release();
  void ShowIfFirst();
  void RaiseResizeAsNeeded();
  void ApplyExtent(Extent extent);
  void CheckExtent(float width, float height, std::u16string_view what) const;
  void ChangeExtentByControl(ExtentCall::Kind kind, float width, float height);
  void PostWidgetEvent(SiteWidget& widget, WidgetEvent event);
  void DeliverWidgetEvent(int32_t widget_id, WidgetEvent event);
  void OnEvent(DISPID dispid, std::span<Variant> passed);
  void FailClosed(const automation::MemberDescription* member, std::span<Variant> passed);
  void ValidateSpec(const WidgetSpec& spec, SiteWidget*& parent) const;

  SiteBackend& backend_;
  std::u16string name_;
  bool user_mode_;
  std::u16string error_source_;
  State state_ = State::kNew;
  const automation::ClassDescription* description_ = nullptr;
  automation::ComPtr<control_host::IControl> control_;
  automation::ComPtr<automation::IDispatch> dispatch_;
  automation::ComPtr<automation::IConnectionPoint> connection_;
  automation::ComPtr<control_host::EventSink> sink_;
  uint32_t advise_cookie_ = 0;
  EventHandler event_handler_;
  std::vector<std::unique_ptr<SiteWidget>> widgets_;  // id = position + 1
  const SiteWidget* current_widget_ = nullptr;
  std::optional<ComError> last_error_;
  Extent extent_;
  Extent resized_extent_;  // the extent the last Resize was raised for
  bool shown_ = false;
  bool in_resize_ = false;
  int resize_count_ = 0;
  std::vector<ExtentCall> extent_calls_;
  bool changed_ = false;
  int busy_ = 0;
  // Cleared when the site goes, so that a delivery still waiting in the host finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace site_core

#endif  // SITE_CORE_CONTROL_SITE_H_
