// The binary contract between a control and the host it lives in. The host implements
// IControlSite, IHostWidget and IPropertyBag; the control implements IControl beside its
// IDispatch. All of it crosses the library boundary: pure virtual functions, C-layout
// arguments, HRESULT results, no exception.
//
// Lifecycle, as the host drives it: create the object through the class factory; QueryInterface
// IControl; SetSite (the control's Initialize runs inside it and creates the control's widgets);
// then InitProperties for a new instance or ReadProperties to restore a stored one; Resize
// whenever the extent changes (and only then); WriteProperties whenever the container saves;
// widget events (clicks, timer ticks) one at a time; Terminate; release.
#ifndef CONTROL_HOST_HOST_INTERFACES_H_
#define CONTROL_HOST_HOST_INTERFACES_H_

#include <cstdint>

#include "automation/com.h"
#include "automation/error.h"
#include "automation/variant.h"

namespace control_host {

using automation::BSTR;
using automation::DATE;
using automation::EXCEPINFO;
using automation::HRESULT;
using automation::VARIANT;
using automation::VARIANT_BOOL;

enum class WidgetKind : int32_t {
  kFrame = 1,          // caption; contains other widgets
  kCommandButton = 2,  // caption with an "&" access key; click event
  kTextBox = 3,        // text the user can type
  kLabel = 4,          // fixed caption
  kTimer = 5,          // interval in milliseconds, enabled; tick event; invisible
};

enum class WidgetEvent : int32_t {
  kClick = 1,  // a command button was clicked (by mouse, Space/Enter, or its access key)
  kTick = 2,   // a timer's interval elapsed
};

// How a control asks for one of its widgets. Positions are twips relative to the containing
// widget (the control surface when `parent` is -1).
struct WidgetSpec {
  WidgetKind kind;
  const char16_t* name;  // "cmdNew", NUL-terminated
  int32_t parent;        // id of the containing frame, or -1
  float left, top, width, height;
  const char16_t* caption;  // frames, buttons, labels; null for none
  int32_t tab_index;        // the Tab order among the control's widgets; -1 when not in it
  int32_t interval;         // timers: milliseconds (0: no ticks)
  VARIANT_BOOL enabled;     // VARIANT_TRUE or VARIANT_FALSE
};

// One widget the host made for a control. The host owns it; it stays valid until the control's
// Terminate has returned. Geometry is Single twips, read back as the host reports it (a real
// host may snap to its device grid).
struct IHostWidget {
  virtual HRESULT GetCaption(BSTR* caption) = 0;
  virtual HRESULT SetCaption(const char16_t* text, uint32_t length) = 0;
  virtual HRESULT GetText(BSTR* text) = 0;
  virtual HRESULT SetText(const char16_t* text, uint32_t length) = 0;
  virtual HRESULT Move(float left, float top, float width, float height) = 0;
  virtual HRESULT GetRect(float* left, float* top, float* width, float* height) = 0;
  // Timers. Setting the interval of an enabled timer, or enabling it, starts a new countdown:
  // the next tick comes one interval later. No ticks while disabled or at interval 0.
  virtual HRESULT SetInterval(int32_t milliseconds) = 0;
  virtual HRESULT GetInterval(int32_t* milliseconds) = 0;
  virtual HRESULT SetEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT GetEnabled(VARIANT_BOOL* enabled) = 0;

 protected:
  ~IHostWidget() = default;
};

// A stored property set.
struct IPropertyBag {
  // The stored value of `name`, else a copy of `default_value`. The caller owns *value.
  virtual HRESULT Read(const char16_t* name, const VARIANT* default_value, VARIANT* value,
                       EXCEPINFO* error) = 0;
  // A later Read with the same default gives `value` back. A value equal to its default may be
  // left out of the stored set.
  virtual HRESULT Write(const char16_t* name, const VARIANT* value, const VARIANT* default_value,
                        EXCEPINFO* error) = 0;

 protected:
  ~IPropertyBag() = default;
};

// What the host offers one control instance.
struct IControlSite {
  virtual HRESULT GetUserMode(VARIANT_BOOL* user_mode) = 0;  // ambient UserMode
  virtual HRESULT GetExtenderName(BSTR* name) = 0;           // extender Name
  // The property-change notice: the stored set counts as changed.
  virtual HRESULT OnPropertyChanged(const char16_t* property_name) = 0;
  // The control extent, twips.
  virtual HRESULT GetExtent(float* width, float* height) = 0;
  virtual HRESULT SetWidth(float width) = 0;
  virtual HRESULT SetHeight(float height) = 0;
  virtual HRESULT SetExtent(float width, float height) = 0;  // both at once
  virtual HRESULT GetScaleSize(float* scale_width, float* scale_height) = 0;
  // Makes a widget; *widget_id identifies it in IControl::OnWidgetEvent.
  virtual HRESULT CreateWidget(const WidgetSpec* spec, int32_t* widget_id,
                               IHostWidget** widget) = 0;
  // The host's "now": local date and time to the whole second (a virtual clock in the headless
  // host, the system clock in the desktop container).
  virtual HRESULT GetNow(DATE* now) = 0;
  // Number, source and description of the last failed call on this site or one of its widgets.
  virtual HRESULT GetLastError(EXCEPINFO* error) = 0;

 protected:
  ~IControlSite() = default;
};

// What a control offers its host beside IDispatch. Errors come back as a failed HRESULT with
// `error` filled (number, source, description), exactly as they left the control's handler.
struct IControl : automation::IUnknown {
  virtual HRESULT SetSite(IControlSite* site, EXCEPINFO* error) = 0;
  virtual HRESULT InitProperties(EXCEPINFO* error) = 0;
  virtual HRESULT ReadProperties(IPropertyBag* bag, EXCEPINFO* error) = 0;
  virtual HRESULT WriteProperties(IPropertyBag* bag, EXCEPINFO* error) = 0;
  virtual HRESULT Resize(EXCEPINFO* error) = 0;
  virtual HRESULT OnWidgetEvent(int32_t widget_id, WidgetEvent event, EXCEPINFO* error) = 0;
  // After Terminate the control makes no further call on its site or widgets.
  virtual HRESULT Terminate(EXCEPINFO* error) = 0;

 protected:
  ~IControl() = default;
};

// clang-format off
constexpr automation::IID IID_IControl = {0x5C1E07A1, 0x3D2B, 0x4E6F, {0x9A, 0x10, 0x42, 0x7B, 0x8E, 0x31, 0xC0, 0x01}};
// clang-format on

// OLE misc-status flags.
constexpr uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
constexpr uint32_t OLEMISC_INSIDEOUT = 0x80;
constexpr uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr uint32_t OLEMISC_INVISIBLEATRUNTIME = 0x400;
constexpr uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;

}  // namespace control_host

#endif  // CONTROL_HOST_HOST_INTERFACES_H_
