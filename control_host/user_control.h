// UserControl: the base every control derives from. It implements IControl over the host's
// IControlSite and turns the host's services into plain C++ calls that throw ComError, so that a
// control's code reads as its design does: handlers for the lifecycle and the widgets' events,
// and the host services (ambient UserMode, extender Name, stored properties, property-change
// notices, events, errors, the extent, widgets).
//
// A control never sees a toolkit: only the interfaces of host_interfaces.h.
#ifndef CONTROL_HOST_USER_CONTROL_H_
#define CONTROL_HOST_USER_CONTROL_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation_object.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "control_host/host_interfaces.h"

namespace control_host {

using automation::ComError;
using automation::Variant;

// A control's handle on one of its widgets. Each call goes to the host; a failure throws the
// host's error. The handle outlives the host's widget: once the control has let go of its host
// (Terminate, or the site withdrawn) the handle is detached and every call raises 91, so a
// control that kept it, or a script that kept the control, gets an error instead of touching a
// widget that is gone.
class Widget {
 public:
  Widget(IControlSite* site, IHostWidget* widget, int32_t id, std::u16string name,
         std::u16string error_source = u"");

  // Lets go of the host's widget; later calls raise 91.
  void Detach();
  bool attached() const { return widget_ != nullptr; }

  int32_t id() const { return id_; }
  const std::u16string& name() const { return name_; }

  std::u16string Caption() const;
  void SetCaption(std::u16string_view caption);
  std::u16string Text() const;
  void SetText(std::u16string_view text);
  void Move(float left, float top, float width, float height);
  float Left() const;
  float Top() const;
  float Width() const;
  float Height() const;
  void SetInterval(int32_t milliseconds);
  int32_t Interval() const;
  bool Enabled() const;
  void SetEnabled(bool enabled);

 private:
  IHostWidget& Host() const;     // the host's widget; raises 91 when detached
  void Check(HRESULT hr) const;  // throws the site's last error when hr failed
  IControlSite* site_;
  IHostWidget* widget_;
  int32_t id_;
  std::u16string name_;
  std::u16string error_source_;
};

// A control's handle on the property bag the host passed to ReadProperties/WriteProperties.
class PropertyBag {
 public:
  explicit PropertyBag(IPropertyBag* bag) : bag_(bag) {}
  // The stored value, else `default_value`; the caller converts it.
  Variant ReadProperty(std::u16string_view name, const Variant& default_value);
  void WriteProperty(std::u16string_view name, const Variant& value, const Variant& default_value);

 private:
  IPropertyBag* bag_;
};

// What a control declares for each of its widgets.
struct WidgetDefinition {
  WidgetKind kind;
  std::u16string name{};
  const Widget* parent = nullptr;  // null: the control surface
  float left = 0, top = 0, width = 0, height = 0;
  std::u16string caption{};
  int32_t tab_index = -1;
  int32_t interval = 0;
  bool enabled = true;
};

class UserControl : public automation::AutomationObject, public IControl {
 public:
  // `prog_id` is the default source of errors the control raises without one; `invokers` run
  // the default interface's members (see AutomationObject).
  UserControl(const automation::ClassDescription& description, std::u16string prog_id,
              std::span<const automation::MemberInvoker> invokers = {});

  // IUnknown, shared by every interface of the object.
  HRESULT QueryInterface(const automation::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IControl: each runs the matching handler inside a boundary guard.
  HRESULT SetSite(IControlSite* site, EXCEPINFO* error) override;
  HRESULT InitProperties(EXCEPINFO* error) override;
  HRESULT ReadProperties(IPropertyBag* bag, EXCEPINFO* error) override;
  HRESULT WriteProperties(IPropertyBag* bag, EXCEPINFO* error) override;
  HRESULT Resize(EXCEPINFO* error) override;
  HRESULT OnWidgetEvent(int32_t widget_id, WidgetEvent event, EXCEPINFO* error) override;
  HRESULT Terminate(EXCEPINFO* error) override;

 protected:
  ~UserControl() override;

  // ---- Handlers; the defaults do nothing.
  virtual void OnInitialize() {}  // the site is set: create the widgets here
  virtual void OnInitProperties() {}
  virtual void OnReadProperties(PropertyBag& bag) { (void)bag; }
  virtual void OnWriteProperties(PropertyBag& bag) { (void)bag; }
  virtual void OnResize() {}
  virtual void OnClick(Widget& widget) { (void)widget; }
  virtual void OnTick(Widget& widget) { (void)widget; }
  virtual void OnTerminate() {}

  // ---- Host services. Each throws the host's ComError when the host fails.
  Widget& AddWidget(const WidgetDefinition& definition);
  bool AmbientUserMode() const;
  std::u16string ExtenderName() const;
  void PropertyChanged(std::u16string_view property_name);
  float Width() const;
  float Height() const;
  void SetWidth(float width);
  void SetHeight(float height);
  void SetExtent(float width, float height);
  float ScaleWidth() const;
  float ScaleHeight() const;
  // Fires an event of the source interface (by-reference arguments come back changed).
  void RaiseEvent(automation::DISPID dispid, std::span<Variant> args = {});
  // Raises an error: parts left out come from `pending`, else the defaults (this control's
  // ProgID as source, the standard text of the number as description).
  [[noreturn]] void Raise(int32_t number, std::optional<std::u16string> source = std::nullopt,
                          std::optional<std::u16string> description = std::nullopt,
                          const ComError* pending = nullptr) const;
  // The host's clock, for the date and time services.
  const automation::Clock& HostClock() const;

  bool has_site() const { return site_ != nullptr; }

 private:
  class SiteClock : public automation::Clock {
   public:
    explicit SiteClock(const UserControl& owner) : owner_(owner) {}
    automation::DATE Now() const override;

   private:
    const UserControl& owner_;
  };
  void Check(HRESULT hr) const;
  void DetachWidgets();
  void* QueryExtraInterface(const automation::IID& iid) override;

  std::u16string prog_id_;
  IControlSite* site_ = nullptr;
  std::vector<std::unique_ptr<Widget>> widgets_;
  SiteClock clock_{*this};
};

}  // namespace control_host

#endif  // CONTROL_HOST_USER_CONTROL_H_
