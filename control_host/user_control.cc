/*
 * Carries calls both ways between a host and a control. Calls from the host enter through the
 * IControl methods, which run the control's handlers inside GuardBoundary and return an HRESULT.
 * Calls from a handler go out through the service methods or a Widget to the site, where a failed
 * HRESULT becomes a thrown ComError. The two directions share the site pointer, borrowed from
 * SetSite until Terminate or a null SetSite, and the list of widget handles, which keeps its
 * entries after they are detached. SetSite must therefore succeed before any service that needs
 * the site is used.
 */
#include "control_host/user_control.h"

#include <utility>

#include "automation/hresult.h"

namespace control_host {

using automation::BstrView;
using automation::ClearExcepInfo;
using automation::Failed;
using automation::VARIANT_FALSE;
using automation::VARIANT_TRUE;

namespace {

// The ComError behind a failed host call: the site keeps the number, source and description of
// its last failure. A record that belongs to another failure (a host that failed without
// recording why leaves the previous one there) is not taken; then, as when the site cannot say,
// the HRESULT gives the number.
ComError HostError(IControlSite* site, HRESULT hr) {
  EXCEPINFO info{};
  // DISP_E_EXCEPTION only says that the details are in the record, so any scode is accepted with
  // it. Any other hr must match exactly: if hr is E_FAIL and the record holds E_INVALIDARG, the
  // record is stale and only E_FAIL is used.
  bool recorded = site && automation::Succeeded(site->GetLastError(&info)) &&
                  (info.scode == hr || hr == automation::DISP_E_EXCEPTION);
  ComError error = ComError::FromHResult(hr, recorded ? &info : nullptr);
  // Frees the record's strings, so it must come after FromHResult has read them. It also runs when
  // the record was rejected, because GetLastError may have filled it all the same.
  ClearExcepInfo(&info);
  return error;
}

// The host services need a site; without one (before SetSite, after Terminate) they fail with a
// clear error instead of touching a pointer that is not there.
void RequireSite(const IControlSite* site, const std::u16string& prog_id) {
  if (site == nullptr) {
    throw ComError(automation::error_number::kObjectNotSet, prog_id,
                   u"The control has no site: host services are available from Initialize until "
                   u"Terminate.");
  }
}

// Takes ownership of a BSTR the host returned.
std::u16string TakeBstr(BSTR text) {
  // The characters are copied out before the BSTR is freed; the other order would read released
  // memory.
  std::u16string result(BstrView(text));
  automation::SysFreeString(text);
  return result;
}

}  // namespace

// ---- Widget

Widget::Widget(IControlSite* site, IHostWidget* widget, int32_t id, std::u16string name,
               std::u16string error_source)
    : site_(site),
      widget_(widget),
      id_(id),
      name_(std::move(name)),
      error_source_(std::move(error_source)) {}

// Drops both borrowed pointers without calling the host. The id and name stay readable, and a
// second call changes nothing, as when Terminate follows a SetSite with null.
void Widget::Detach() {
  site_ = nullptr;
  widget_ = nullptr;
}

// The forwarding methods reach the host through here, so a detached handle throws before any host
// pointer is used.
IHostWidget& Widget::Host() const {
  if (widget_ == nullptr) {
    throw ComError(automation::error_number::kObjectNotSet, error_source_,
                   u"The widget " + name_ +
                       u" is gone: the control has left its container, and its widgets with it.");
  }
  return *widget_;
}

// Only failure codes throw; a success code such as S_FALSE passes as success.
void Widget::Check(HRESULT hr) const {
  if (Failed(hr)) throw HostError(site_, hr);
}

std::u16string Widget::Caption() const {
  BSTR caption = nullptr;
  Check(Host().GetCaption(&caption));
  return TakeBstr(caption);
}

void Widget::SetCaption(std::u16string_view caption) {
  // A view need not end in a null character, but the host takes a pointer, so a terminated copy is
  // made. The length goes with it, in UTF-16 units rather than bytes.
  std::u16string text(caption);
  Check(Host().SetCaption(text.c_str(), static_cast<uint32_t>(text.size())));
}

std::u16string Widget::Text() const {
  BSTR text = nullptr;
  Check(Host().GetText(&text));
  return TakeBstr(text);
}

void Widget::SetText(std::u16string_view text) {
  std::u16string copy(text);
  Check(Host().SetText(copy.c_str(), static_cast<uint32_t>(copy.size())));
}

void Widget::Move(float left, float top, float width, float height) {
  Check(Host().Move(left, top, width, height));
}

float Widget::Left() const {
  // The host reports the rectangle only as a whole, so each of the four getters makes its own
  // GetRect call and keeps one number. Reading all four costs four host calls.
  float left = 0, top = 0, width = 0, height = 0;
  Check(Host().GetRect(&left, &top, &width, &height));
  return left;
}

float Widget::Top() const {
  float left = 0, top = 0, width = 0, height = 0;
  Check(Host().GetRect(&left, &top, &width, &height));
  return top;
}

float Widget::Width() const {
  float left = 0, top = 0, width = 0, height = 0;
  Check(Host().GetRect(&left, &top, &width, &height));
  return width;
}

float Widget::Height() const {
  float left = 0, top = 0, width = 0, height = 0;
  Check(Host().GetRect(&left, &top, &width, &height));
  return height;
}

void Widget::SetInterval(int32_t milliseconds) {
  Check(Host().SetInterval(milliseconds));
}

int32_t Widget::Interval() const {
  int32_t milliseconds = 0;
  Check(Host().GetInterval(&milliseconds));
  return milliseconds;
}

bool Widget::Enabled() const {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  Check(Host().GetEnabled(&enabled));
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any nonzero answer counts
  // as true.
  return enabled != VARIANT_FALSE;
}

void Widget::SetEnabled(bool enabled) {
  Check(Host().SetEnabled(enabled ? VARIANT_TRUE : VARIANT_FALSE));
}

// ---- PropertyBag

Variant PropertyBag::ReadProperty(std::u16string_view name, const Variant& default_value) {
  std::u16string key(name);
  VARIANT value;
  automation::VariantInit(&value);
  EXCEPINFO info{};
  // Unlike the site's calls, the bag reports its error details in this same call, so no check for
  // a stale record is needed.
  HRESULT hr = bag_->Read(key.c_str(), &default_value.raw(), &value, &info);
  if (Failed(hr)) {
    // A failed read may still have left something in the variant, so it is cleared before the
    // throw.
    automation::VariantClear(&value);
    ComError error = ComError::FromHResult(hr, &info);
    ClearExcepInfo(&info);
    throw error;
  }
  // Hands the variant's contents to the returned Variant, which is why the success path has no
  // VariantClear.
  return Variant::Take(&value);
}

void PropertyBag::WriteProperty(std::u16string_view name, const Variant& value,
                                const Variant& default_value) {
  std::u16string key(name);
  EXCEPINFO info{};
  HRESULT hr = bag_->Write(key.c_str(), &value.raw(), &default_value.raw(), &info);
  if (Failed(hr)) {
    // The error is built before the record is cleared, since it reads the record's strings.
    ComError error = ComError::FromHResult(hr, &info);
    ClearExcepInfo(&info);
    throw error;
  }
}

// ---- UserControl

UserControl::UserControl(const automation::ClassDescription& description, std::u16string prog_id,
                         std::span<const automation::MemberInvoker> invokers)
    : AutomationObject(description, invokers), prog_id_(std::move(prog_id)) {}

UserControl::~UserControl() = default;

// AutomationObject and IControl both bring in the IUnknown methods. Forwarding these three to
// AutomationObject gives the object one reference count and one answer to QueryInterface,
// whichever interface the caller holds.
HRESULT UserControl::QueryInterface(const automation::IID& iid, void** out) {
  return AutomationObject::QueryInterface(iid, out);
}

uint32_t UserControl::AddRef() {
  return AutomationObject::AddRef();
}

uint32_t UserControl::Release() {
  return AutomationObject::Release();
}

void* UserControl::QueryExtraInterface(const automation::IID& iid) {
  // IControl is the second base, so its part of the object can lie at a different address from
  // `this`. The cast must come before the conversion to void*, or the caller would call through
  // the wrong table.
  if (iid == IID_IControl) return static_cast<IControl*>(this);
  return nullptr;
}

// A null site withdraws the current one without running OnTerminate. After that, or after
// Terminate, a new site is accepted; while one is set, a second is refused and the first stays in
// place.
HRESULT UserControl::SetSite(IControlSite* site, EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    if (site == nullptr) {
      DetachWidgets();
      site_ = nullptr;
      return;
    }
    if (site_ != nullptr) {
      throw ComError(automation::error_number::kInvalidProcedureCall, prog_id_,
                     u"The control already has a site; a control is sited once.");
    }
    // Set before OnInitialize runs, because AddWidget and the other services called there need the
    // site.
    site_ = site;
    try {
      OnInitialize();
    } catch (...) {
      // A control that failed to initialise is not placed: it lets go of the site and of the
      // widgets it made, so that whoever still holds it gets errors, not a site that is gone.
      DetachWidgets();
      site_ = nullptr;
      throw;
    }
  });
}

HRESULT UserControl::InitProperties(EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] { OnInitProperties(); });
}

HRESULT UserControl::ReadProperties(IPropertyBag* bag, EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    if (bag == nullptr) {
      throw ComError(automation::error_number::kInvalidProcedureCall, prog_id_,
                     u"ReadProperties was given no property bag.");
    }
    // The wrapper lives on the stack and borrows the host's bag, so a handler must not keep a
    // reference to it after returning.
    PropertyBag wrapper(bag);
    OnReadProperties(wrapper);
  });
}

HRESULT UserControl::WriteProperties(IPropertyBag* bag, EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    if (bag == nullptr) {
      throw ComError(automation::error_number::kInvalidProcedureCall, prog_id_,
                     u"WriteProperties was given no property bag.");
    }
    PropertyBag wrapper(bag);
    OnWriteProperties(wrapper);
  });
}

HRESULT UserControl::Resize(EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] { OnResize(); });
}

HRESULT UserControl::OnWidgetEvent(int32_t widget_id, WidgetEvent event, EXCEPINFO* error) {
  return automation::GuardBoundary(error, [&] {
    Widget* target = nullptr;
    for (const auto& widget : widgets_) {
      // The search does not stop at a match, so if two handles shared an id, the one added last
      // would get the event.
      if (widget->id() == widget_id) target = widget.get();
    }
    if (target == nullptr) {
      throw ComError(automation::error_number::kInvalidProcedureCall, prog_id_,
                     u"An event came for a widget this control did not make.");
    }
    switch (event) {
      case WidgetEvent::kClick:
        OnClick(*target);
        return;
      case WidgetEvent::kTick:
        OnTick(*target);
        return;
    }
    // Reached only when the value matches neither case, since both cases return.
    throw ComError(automation::error_number::kInvalidProcedureCall, prog_id_,
                   u"An unknown kind of widget event came.");
  });
}

HRESULT UserControl::Terminate(EXCEPINFO* error) {
  // The handler runs while the site and widgets are still usable. Its result is kept, so a failure
  // is still reported after the cleanup below has run.
  HRESULT hr = automation::GuardBoundary(error, [&] { OnTerminate(); });
  // Whatever OnTerminate did, the control lets go of the host: the widgets are the host's and
  // the site may go away as soon as this returns. The handles stay, detached, so that whoever
  // still holds one gets an error rather than a freed widget.
  DetachWidgets();
  site_ = nullptr;
  return hr;
}

// Entries are detached but not erased, so Widget references held by the control stay valid.
void UserControl::DetachWidgets() {
  for (const auto& widget : widgets_) widget->Detach();
}

void UserControl::Check(HRESULT hr) const {
  if (Failed(hr)) throw HostError(site_, hr);
}

// The returned reference stays good as more widgets are added: the vector holds unique_ptrs, so
// growth moves the pointers and not the widgets.
Widget& UserControl::AddWidget(const WidgetDefinition& definition) {
  RequireSite(site_, prog_id_);
  WidgetSpec spec{};
  spec.kind = definition.kind;
  // The spec points into the definition's strings rather than copying them, so they are only sure
  // to be valid during the CreateWidget call.
  spec.name = definition.name.c_str();
  // -1 stands for the control surface. A widget placed inside one whose id is 3 gets parent 3, so
  // the parent has to be added first.
  spec.parent = definition.parent ? definition.parent->id() : -1;
  spec.left = definition.left;
  spec.top = definition.top;
  spec.width = definition.width;
  spec.height = definition.height;
  spec.caption = definition.caption.c_str();
  spec.tab_index = definition.tab_index;
  spec.interval = definition.interval;
  spec.enabled = definition.enabled ? VARIANT_TRUE : VARIANT_FALSE;
  int32_t id = 0;
  IHostWidget* host_widget = nullptr;
  // Throws before the push_back, so a widget the host failed to create leaves no handle behind.
  Check(site_->CreateWidget(&spec, &id, &host_widget));
  widgets_.push_back(std::make_unique<Widget>(site_, host_widget, id, definition.name, prog_id_));
  return *widgets_.back();
}

bool UserControl::AmbientUserMode() const {
  RequireSite(site_, prog_id_);
  VARIANT_BOOL user_mode = VARIANT_FALSE;
  Check(site_->GetUserMode(&user_mode));
  return user_mode != VARIANT_FALSE;
}

std::u16string UserControl::ExtenderName() const {
  RequireSite(site_, prog_id_);
  BSTR name = nullptr;
  Check(site_->GetExtenderName(&name));
  return TakeBstr(name);
}

void UserControl::PropertyChanged(std::u16string_view property_name) {
  RequireSite(site_, prog_id_);
  std::u16string name(property_name);
  Check(site_->OnPropertyChanged(name.c_str()));
}

float UserControl::Width() const {
  RequireSite(site_, prog_id_);
  // The site gives both extents in one call, and Width and Height each keep one of them.
  float width = 0, height = 0;
  Check(site_->GetExtent(&width, &height));
  return width;
}

float UserControl::Height() const {
  RequireSite(site_, prog_id_);
  float width = 0, height = 0;
  Check(site_->GetExtent(&width, &height));
  return height;
}

void UserControl::SetWidth(float width) {
  RequireSite(site_, prog_id_);
  Check(site_->SetWidth(width));
}

void UserControl::SetHeight(float height) {
  RequireSite(site_, prog_id_);
  Check(site_->SetHeight(height));
}

// Sends both sizes in a single host call, where SetWidth followed by SetHeight makes two.
void UserControl::SetExtent(float width, float height) {
  RequireSite(site_, prog_id_);
  Check(site_->SetExtent(width, height));
}

float UserControl::ScaleWidth() const {
  RequireSite(site_, prog_id_);
  float scale_width = 0, scale_height = 0;
  Check(site_->GetScaleSize(&scale_width, &scale_height));
  return scale_width;
}

float UserControl::ScaleHeight() const {
  RequireSite(site_, prog_id_);
  float scale_width = 0, scale_height = 0;
  Check(site_->GetScaleSize(&scale_width, &scale_height));
  return scale_height;
}

// Does not check for a site, unlike the host services above. The span is passed on as it is, so
// changes to by-reference arguments land in the caller's own array.
void UserControl::RaiseEvent(automation::DISPID dispid, std::span<Variant> args) {
  FireEvent(dispid, args);
}

void UserControl::Raise(int32_t number, std::optional<std::u16string> source,
                        std::optional<std::u16string> description, const ComError* pending) const {
  automation::RaiseError(number, std::move(source), std::move(description), pending, prog_id_);
}

// The reference is valid as long as the control. The clock looks up the site at each reading, so
// one obtained before siting uses the host's time afterwards.
const automation::Clock& UserControl::HostClock() const {
  return clock_;
}

automation::DATE UserControl::SiteClock::Now() const {
  // Without a site the time comes from the system clock instead of raising 91. With a site, a
  // failed GetNow throws and does not fall back.
  if (owner_.site_ == nullptr) return automation::SystemClock().Now();
  automation::DATE now = 0;
  owner_.Check(owner_.site_->GetNow(&now));
  return now;
}

}  // namespace control_host
