// One control instance on a form, and the site the container gives it. It is made only
// through the registry and the library's class factory; everything a host decides about it
// (wiring, validation, the widgets' rules, Resize, stored property sets, the boundary guard,
// error reports, the veto) is the site core's (site_core/control_site.h), the same as in the
// headless host. This supplies the toolkit side: a surface widget on the form, real widgets on
// it, the form's event queue, the clock, and dialogs for the errors that reach the host.
#ifndef CONTAINER_HOSTED_CONTROL_H_
#define CONTAINER_HOSTED_CONTROL_H_

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/registry/registry.h"
#include "container/form_file.h"
#include "container/host_widget.h"
#include "container/twips.h"
#include "site_core/control_site.h"

namespace container {

class ComponentCatalog;
class EventQueue;
class UserDialogs;
class HostedControl;

// What every control on one form shares.
struct HostServices {
  ComponentCatalog* catalog = nullptr;
  UserDialogs* dialogs = nullptr;
  EventQueue* events = nullptr;
  TwipsScale scale;
  const automation::Clock* clock = nullptr;  // null: the system clock
  bool user_mode = true;                     // the ambient UserMode of every instance
  // The control sent a property-change notice.
  std::function<void(HostedControl&, std::u16string_view)> property_changed;
  // The control's surface changed its extent.
  std::function<void(HostedControl&)> extent_changed;
};

class HostedControl final : private site_core::SiteBackend {
 public:
  // Creates the instance `record.prog_id` named `record.name` at its rect on `form`.
  // With `restore` the stored set `record.properties` is read back (ReadProperties), without
  // it the instance is new (InitProperties). Throws ComError saying what failed: not
  // registered, library not loadable (naming the file), not a control (430), an extent the
  // site refuses (380), or the control's own error from its initialisation. `handler`, when
  // given, receives the control's events from the start, those fired in its Initialize too.
  static std::unique_ptr<HostedControl> Create(const FormControl& record, bool restore,
                                               QWidget* form, const HostServices& services,
                                               site_core::EventHandler handler = nullptr);
  // Terminates the control (an error of its Terminate goes to standard error: the form that
  // would show it is going), then releases it.
  ~HostedControl();
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  const std::string& prog_id() const { return entry_.prog_id; }
  const automation::RegistryEntry& entry() const { return entry_; }
  const std::u16string& name() const { return site_.name(); }
  void set_name(std::u16string name) { site_.set_name(std::move(name)); }
  QWidget* surface() const { return surface_; }
  automation::IDispatch* dispatch() const { return site_.dispatch(); }
  site_core::ControlSite& site() { return site_; }
  const site_core::ControlSite& site() const { return site_; }
  // The class's default interface and events, from its type description (null when unknown).
  const automation::InterfaceDescription* default_interface() const { return interface_; }
  const automation::InterfaceDescription* source_interface() const;
  bool invisible_at_run_time() const;

  // Position and extent, twips, as the surface reports them.
  float left() const;
  float top() const;
  float width() const;
  float height() const;
  // Throws 380 for a place a form file cannot hold.
  void MoveTo(float left, float top);
  // The container changes the extent: the control hears Resize when the extent changed, and
  // an error of its Resize is reported. Throws 380 for a size the site refuses.
  void ResizeTo(float width, float height);

  // Saves the control: WriteProperties into a fresh set, with this instance's place.
  FormControl Save();

  // Receives the control's events (see site_core::EventHandler: assigning to a by-reference
  // argument is the answer; an exception is reported and a Response is answered with cancel).
  void set_event_handler(site_core::EventHandler handler);
  // The name of the widget whose event is being handled now; empty between events.
  std::u16string current_widget() const;
  // Asked before a person's click on a command button (mouse, access key, or the button's
  // click()) goes to the control: false drops the click, and the control hears nothing of it.
  // Runs on the toolkit's click, before the form's event queue; it may ask a question.
  using ClickGate = std::function<bool(std::u16string_view button)>;
  void set_click_gate(ClickGate gate) { click_gate_ = std::move(gate); }
  // Offered an error that left one of the control's events before it is reported; true when
  // the container dealt with it itself (it then is not reported).
  using ErrorFilter = std::function<bool(site_core::ErrorOrigin origin, std::u16string_view subject,
                                         const automation::ComError& error)>;
  void set_error_filter(ErrorFilter filter) { error_filter_ = std::move(filter); }
  // The widgets the control made, in the order it made them.
  std::vector<HostedWidget*> widgets() const;
  // By name without regard to case; null when none.
  HostedWidget* FindWidget(std::u16string_view name) const;

 private:
  HostedControl(const FormControl& record, QWidget* form, const HostServices& services);
  void Start(const FormControl& record, bool restore);
  std::string DisplayName() const;
  static HostedWidget& Toolkit(const site_core::SiteWidget& widget) {
    return static_cast<HostedWidget&>(widget.backend());
  }

  // site_core::SiteBackend.
  std::unique_ptr<site_core::WidgetBackend> MakeWidget(site_core::SiteWidget& widget,
                                                       const control_host::WidgetSpec& spec,
                                                       site_core::WidgetBackend* parent) override;
  site_core::Extent ApplyExtent(site_core::Extent extent) override;
  automation::DATE Now() override;
  void Deliver(const void* coalesce_key, std::function<void()> deliver) override;
  void ReportError(site_core::ErrorOrigin origin, std::u16string_view subject,
                   const automation::ComError& error) override;
  void PropertyChanged(std::u16string_view property) override;
  void TabOrderChanged(std::span<site_core::SiteWidget* const> order) override;
  void ExtentChanged() override;

  HostServices services_;
  automation::RegistryEntry entry_;
  const automation::ClassDescription* class_ = nullptr;
  const automation::InterfaceDescription* interface_ = nullptr;
  QPointer<QWidget> surface_;
  ClickGate click_gate_;
  ErrorFilter error_filter_;
  site_core::ControlSite site_;
};

}  // namespace container

#endif  // CONTAINER_HOSTED_CONTROL_H_
