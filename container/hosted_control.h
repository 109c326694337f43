// One control instance on a form, and the site the container gives it. It is made only
// through the registry and the library's class factory, told its site, then either
// initialised as new or restored from a stored property set, and sized; its widgets are real
// toolkit widgets on its surface. Events of its widgets reach it one at a time through the
// form's event queue, and an error that leaves one is reported to the person, not lost.
#ifndef CONTAINER_HOSTED_CONTROL_H_
#define CONTAINER_HOSTED_CONTROL_H_

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/date_time.h"
#include "automation/registry.h"
#include "container/form_file.h"
#include "container/host_widget.h"
#include "container/twips.h"
#include "control_host/event_sink.h"
#include "control_host/host_interfaces.h"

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

class HostedControl final : private control_host::IControlSite {
 public:
  // Creates the instance `record.prog_id` named `record.name` at its rect on `form`.
  // With `restore` the stored set `record.properties` is read back (ReadProperties), without
  // it the instance is new (InitProperties). Throws ComError saying what failed: not
  // registered, library not loadable (naming the file), not a control, or the control's own
  // error from its initialisation.
  static std::unique_ptr<HostedControl> Create(const FormControl& record, bool restore,
                                               QWidget* form, const HostServices& services);
  ~HostedControl();
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  const std::string& prog_id() const { return entry_.prog_id; }
  const automation::RegistryEntry& entry() const { return entry_; }
  const std::u16string& name() const { return name_; }
  void set_name(std::u16string name) { name_ = std::move(name); }
  QWidget* surface() const { return surface_; }
  automation::IDispatch* dispatch() const { return dispatch_.get(); }
  // The class's default interface and events, from its type description (null when unknown).
  const automation::InterfaceDescription* default_interface() const { return interface_; }
  const automation::InterfaceDescription* source_interface() const { return events_; }
  bool invisible_at_run_time() const;

  // Position and extent, twips, as the surface reports them.
  float left() const;
  float top() const;
  float width() const;
  float height() const;
  void MoveTo(float left, float top);
  // The container changes the extent: the control hears Resize when the extent changed, and
  // an error of its Resize is reported.
  void ResizeTo(float width, float height);

  // Saves the control: WriteProperties into a fresh set, with this instance's place.
  FormControl Save();

  // Receives the control's events (DISPID and arguments; by-reference ones can be assigned).
  void set_event_handler(control_host::EventSink::Handler handler);
  // The name of the widget whose event is being handled now; empty between events.
  const std::u16string& current_widget() const { return current_widget_; }
  // Handles a widget event the way a real one arrives: through the form's queue.
  void PostWidgetEvent(HostedWidget& widget, control_host::WidgetEvent event);
  // The widgets the control made, in the order it made them.
  const std::vector<std::unique_ptr<HostedWidget>>& widgets() const { return widgets_; }
  HostedWidget* FindWidget(std::u16string_view name) const;

 private:
  HostedControl(const FormControl& record, QWidget* form, const HostServices& services);
  void Start(const FormControl& record, bool restore);
  void Terminate();
  void DeliverWidgetEvent(int32_t widget_id, control_host::WidgetEvent event);
  void SetSurfaceExtent(float width, float height);
  void NotifyResize();
  void ApplyTabOrder();
  std::string DisplayName() const;

  // IControlSite.
  automation::HRESULT GetUserMode(automation::VARIANT_BOOL* user_mode) override;
  automation::HRESULT GetExtenderName(automation::BSTR* name) override;
  automation::HRESULT OnPropertyChanged(const char16_t* property_name) override;
  automation::HRESULT GetExtent(float* width, float* height) override;
  automation::HRESULT SetWidth(float width) override;
  automation::HRESULT SetHeight(float height) override;
  automation::HRESULT SetExtent(float width, float height) override;
  automation::HRESULT GetScaleSize(float* scale_width, float* scale_height) override;
  automation::HRESULT CreateWidget(const control_host::WidgetSpec* spec, int32_t* widget_id,
                                   control_host::IHostWidget** widget) override;
  automation::HRESULT GetNow(automation::DATE* now) override;
  automation::HRESULT GetLastError(automation::EXCEPINFO* error) override;

  HostServices services_;
  automation::RegistryEntry entry_;
  std::u16string name_;
  const automation::ClassDescription* class_ = nullptr;
  const automation::InterfaceDescription* interface_ = nullptr;
  const automation::InterfaceDescription* events_ = nullptr;
  QPointer<QWidget> surface_;
  SiteErrors errors_;
  std::vector<std::unique_ptr<HostedWidget>> widgets_;

  automation::ComPtr<automation::IUnknown> object_;
  automation::ComPtr<automation::IDispatch> dispatch_;
  control_host::IControl* control_ = nullptr;  // one reference, released in the destructor
  automation::ComPtr<automation::IConnectionPoint> connection_;
  uint32_t cookie_ = 0;
  automation::ComPtr<control_host::EventSink> sink_;

  bool site_set_ = false;
  bool started_ = false;  // Resize goes to the control only once it is initialised
  int resize_depth_ = 0;
  std::u16string current_widget_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace container

#endif  // CONTAINER_HOSTED_CONTROL_H_
