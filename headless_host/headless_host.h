// The headless host: a control container without a screen, for tests, scripts and the Python
// client. It creates controls by ProgID (registry and loader) or from a library file and class
// name; holds the controls' widgets in memory; plays the user (clicks, typing, focus and Tab
// order, access keys); runs timers on a virtual clock; keeps property sets in memory
// (PropertySet, with a readable text form); and logs property-change notices, fired events and
// the errors that reached the host.
//
// What a host decides (wiring, validation, Resize, the widgets' rules, the boundary guard, the
// veto) is the site core's (site_core/control_site.h), the same as in the desktop container;
// this host supplies in-memory widgets, the virtual clock and the logs.
//
// Who gets an error:
//   - calls the container makes (creating, InitProperties, ReadProperties, Save, property and
//     method calls, resize, wrong widget names) throw ComError to the caller of this API;
//   - errors that leave one of the control's event handlers (a click, a tick, Resize,
//     Terminate) and errors of an event handler given with SetEventHandler go to the host's
//     error log, with number, source and description unchanged, and the host carries on.
//
// Everything runs on the caller's thread; nothing here is thread-safe.
#ifndef HEADLESS_HOST_HEADLESS_HOST_H_
#define HEADLESS_HOST_HEADLESS_HOST_H_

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
#include "automation/host/loader.h"
#include "automation/hresult.h"
#include "automation/registry/registry.h"
#include "automation/type_description.h"
#include "automation/variant.h"
#include "control_host/host_interfaces.h"
#include "headless_host/headless_widget.h"
#include "headless_host/virtual_clock.h"
#include "site_core/control_site.h"
#include "site_core/property_set.h"

namespace control_host {

using automation::ComError;
using automation::DISPID;
using automation::Variant;

// The source of the host's own errors.
inline constexpr char16_t kHostErrorSource[] = u"HeadlessHost";

// The numbers a control meets in this host, from headless_host_errors.def; each is the runtime's
// standard number of that meaning.
namespace headless_host_error {
#define HEADLESS_HOST_ERROR(constant, runtime_constant, when) \
  inline constexpr int32_t constant = automation::error_number::runtime_constant;
#include "headless_host/headless_host_errors.def"
#undef HEADLESS_HOST_ERROR
}  // namespace headless_host_error
using site_core::Extent;
using site_core::ExtentCall;
using site_core::kMaxResizeRounds;

struct PropertyChangeNotice {
  uint64_t sequence;  // one counter across the three logs, for their relative order
  std::u16string control;
  std::u16string property;
};

struct FiredEvent {
  uint64_t sequence;
  std::u16string control;
  std::u16string event;  // the name from the control's source interface
  DISPID dispid;
  std::vector<Variant> args;  // as the control passed them, by-reference ones dereferenced
};

struct HostError {
  uint64_t sequence;
  std::u16string control;
  std::u16string origin;  // "click cmdNew", "tick tmrCheckIt", "Resize", "Terminate", ...
  int32_t number;
  std::u16string source;
  std::u16string description;
};

// The container's handler of one control's events (see site_core::EventHandler): a ComError
// (or any exception) thrown by it goes to the host's error log, and an event's by-reference
// Response is then answered with cancel.
using site_core::EventHandler;

class HeadlessHost;

// One control on the headless host. Calls on a removed control throw ComError 91.
class HostedControl final : private site_core::SiteBackend {
 public:
  ~HostedControl();
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  const std::u16string& name() const { return site_.name(); }
  bool removed() const { return !site_.live(); }

  // ---- Ambient properties.
  bool user_mode() const { return site_.user_mode(); }
  void SetUserMode(bool user_mode) { site_.set_user_mode(user_mode); }

  // ---- Lifecycle (after creation, which ran Initialize).
  // A new instance, nothing stored. The first of InitProperties / ReadProperties shows the
  // control (Resize); the handler's error, if any, is thrown after that.
  void InitProperties();
  // Restores from `set`.
  void ReadProperties(const PropertySet& set);
  // WriteProperties into a new set. Every written entry is stored, also one equal to its
  // default.
  PropertySet Save();
  // A property-change notice came since creation or the last successful Save.
  bool changed() const { return site_.changed(); }
  // Terminate, then release the control. Throws ComError 5 while a call into this control is
  // still running (from inside one of its own events).
  void Remove();

  // ---- Late binding.
  automation::IDispatch* object() const { return site_.dispatch(); }
  Variant Get(std::u16string_view property);
  void Put(std::u16string_view property, const Variant& value);
  Variant Call(std::u16string_view method, std::span<Variant> args = {});

  // ---- Events. Every event is logged whether or not a handler is set.
  void SetEventHandler(EventHandler handler) { site_.SetEventHandler(std::move(handler)); }

  // ---- The user. `widget` names one of this control's widgets (ComError 5 when none has the
  // name, or when it is of the wrong kind).
  // Clicks a command button: it takes the focus, then the control handles the click. False,
  // and nothing happens, when the button is disabled or the control is being designed
  // (UserMode False); the same holds for the access keys and Space below.
  bool Click(std::u16string_view widget);
  // Types into a text box: the box takes the focus and its text becomes `text` (as if the user
  // selected all and typed), with no notice to the control. False when the box is disabled.
  bool TypeText(std::u16string_view widget, std::u16string_view text);
  // The access key Alt+`letter` (without regard to case): clicks the first enabled command
  // button, in creation order, whose caption marks that letter with "&". False when none does.
  bool PressAccessKey(char16_t letter);
  // Space on the focused widget: clicks it when it is a command button. False otherwise.
  bool PressSpace();
  // Gives the focus to a widget that can take it (an enabled text box or command button).
  void Focus(std::u16string_view widget);
  // The focused widget's name; empty when none has the focus.
  std::u16string FocusedWidget() const;
  // Tab and Shift+Tab: the focus moves to the next (previous) widget in the Tab order, wrapping
  // around; from no focus, Tab goes to the first and Shift+Tab to the last. Returns the newly
  // focused widget's name (empty when nothing can take the focus).
  std::u16string Tab();
  std::u16string ShiftTab();
  // The widgets that Tab visits, in order: enabled text boxes and command buttons with a tab
  // index of 0 or more, by tab index (equal indices in creation order).
  std::vector<std::u16string> TabOrder() const;

  // ---- Widgets, as the host holds them.
  WidgetState Widget(std::u16string_view widget) const;
  std::vector<WidgetState> Widgets() const;  // in creation order

  // ---- The extent, twips.
  // The container sizes the control (ComError 380 for a negative, non-finite or too large size).
  void Resize(float width, float height);
  Extent extent() const { return site_.extent(); }
  // Resize events raised so far.
  int resize_count() const { return site_.resize_count(); }
  // What the control set of its own extent (SetWidth, SetHeight, SetExtent), in order.
  const std::vector<ExtentCall>& extent_calls() const { return site_.extent_calls(); }

 private:
  friend class HeadlessHost;
  struct Token {};  // only the host makes controls

 public:
  HostedControl(Token, HeadlessHost& host, std::u16string name, bool user_mode);

 private:
  // Creation, by the host.
  void Attach(std::optional<automation::LoadedLibrary> library,
              automation::ComPtr<automation::IUnknown> object,
              const automation::ClassDescription& description);
  // Terminate and release; errors of Terminate go to the log. Called by Remove and by the
  // host's destructor.
  void Detach();

  // site_core::SiteBackend.
  std::unique_ptr<site_core::WidgetBackend> MakeWidget(site_core::SiteWidget& widget,
                                                       const WidgetSpec& spec,
                                                       site_core::WidgetBackend* parent) override;
  Extent ApplyExtent(Extent extent) override { return extent; }
  DATE Now() override { return clock().Now(); }
  void ReportError(site_core::ErrorOrigin origin, std::u16string_view subject,
                   const ComError& error) override;
  void PropertyChanged(std::u16string_view property) override;
  void EventFired(std::u16string_view event, DISPID dispid, std::span<const Variant> args) override;

  VirtualClock& clock();
  site_core::SiteWidget& FindWidget(std::u16string_view name,
                                    std::optional<WidgetKind> kind) const {
    return site_.RequireWidget(name, kind);
  }
  static HeadlessWidget& Memory(const site_core::SiteWidget& widget) {
    return static_cast<HeadlessWidget&>(widget.backend());
  }
  static WidgetState StateOf(const site_core::SiteWidget& widget);
  bool ClickButton(site_core::SiteWidget& button);
  std::u16string MoveFocus(int step);

  HeadlessHost* host_;
  // Declared before the site so that the library closes after the control is released.
  std::optional<automation::LoadedLibrary> library_;
  site_core::ControlSite site_;
  int32_t focused_id_ = 0;  // 0: none
};

class HeadlessHost {
 public:
  // Controls are found by ProgID in `registry`.
  explicit HeadlessHost(automation::Registry registry = automation::Registry());
  // Removes every control still here (their Terminate errors are dropped with the host).
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Creates a control (Initialize runs inside) with the extender Name `name`, unique in this
  // host without regard to case, and the ambient UserMode `user_mode` (true: run time). Then
  // call InitProperties or ReadProperties. `handler`, when given, is the control's event handler
  // from the start, so it hears what the control fires inside its Initialize. Throws ComError:
  // 429 when the class cannot be made (with the loader's reason), 430 when the object is not a
  // control, 5 for an empty or taken name, and whatever the control's Initialize raised.
  std::shared_ptr<HostedControl> Create(std::string_view prog_id, std::u16string name,
                                        bool user_mode = true, EventHandler handler = nullptr);
  // The same for the class `class_name` of the library file `library_path`, without the
  // registry.
  std::shared_ptr<HostedControl> CreateFromLibrary(const std::string& library_path,
                                                   std::string_view class_name, std::u16string name,
                                                   bool user_mode = true,
                                                   EventHandler handler = nullptr);

  // By extender Name, without regard to case; null when none.
  std::shared_ptr<HostedControl> Find(std::u16string_view name) const;
  std::vector<std::shared_ptr<HostedControl>> controls() const { return controls_; }
  // Terminate, then release (see HostedControl::Remove).
  void Remove(HostedControl& control);

  // ---- The virtual clock and the message loop.
  VirtualClock& clock() { return clock_; }
  DATE Now() const { return clock_.Now(); }
  void SetNow(DATE now) { clock_.SetNow(now); }
  // Lets `milliseconds` pass, delivering due ticks one at a time in time order; returns how
  // many ticks were delivered.
  int64_t Advance(int64_t milliseconds) { return clock_.Advance(milliseconds); }

  // ---- Logs.
  const std::vector<PropertyChangeNotice>& notices() const { return notices_; }
  const std::vector<FiredEvent>& events() const { return events_; }
  const std::vector<HostError>& errors() const { return errors_; }
  void ClearLogs();

 private:
  friend class HostedControl;
  std::shared_ptr<HostedControl> Adopt(std::optional<automation::LoadedLibrary> library,
                                       automation::ComPtr<automation::IUnknown> object,
                                       const automation::ClassDescription& description,
                                       std::u16string name, bool user_mode, EventHandler handler);
  void LogNotice(const std::u16string& control, std::u16string property);
  void LogEvent(const std::u16string& control, std::u16string event, DISPID dispid,
                std::vector<Variant> args);
  void LogError(const std::u16string& control, std::u16string origin, const ComError& error);

  automation::Registry registry_;
  VirtualClock clock_;
  std::vector<std::shared_ptr<HostedControl>> controls_;
  std::vector<PropertyChangeNotice> notices_;
  std::vector<FiredEvent> events_;
  std::vector<HostError> errors_;
  uint64_t next_sequence_ = 1;
};

}  // namespace control_host

#endif  // HEADLESS_HOST_HEADLESS_HOST_H_
