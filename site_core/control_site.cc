/*
 * Hosts one control: it connects the control's object, owns the widgets the control creates,
 * tracks its extent and passes events both ways, leaving drawing, timing and delivery to a
 * SiteBackend. Attach must come first, then InitProperties or ReadProperties, which also brings
 * the first Resize; Terminate or the destructor ends it. Calls from the control run inside Guard,
 * which turns exceptions into HRESULTs, while calls into the control go through CallControl, which
 * turns failed HRESULTs into exceptions. Any call into the control may lead the host to destroy
 * the site, so code that goes on afterwards first checks a copy of the shared alive_ flag.
 */
#include "site_core/control_site.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "automation/hresult.h"
#include "site_core/names.h"
#include "site_core/property_set_bag.h"

namespace site_core {

using automation::EXCEPINFO;
using automation::VARIANT_BOOL;
using automation::VARIANT_FALSE;
using automation::VARIANT_TRUE;
using automation::error_number::kAutomationError;
using automation::error_number::kInvalidProcedureCall;
using automation::error_number::kInvalidPropertyValue;
using automation::error_number::kNoSuchInterface;
using automation::error_number::kNoSuchMember;
using automation::error_number::kObjectNotSet;
using automation::error_number::kOutOfMemory;
using control_host::NamesEqual;

namespace {

// Zero is a valid length. NaN and the infinities are refused by isfinite; a bare comparison with 0
// would let positive infinity through.
bool IsValidLength(float value) {
  return std::isfinite(value) && value >= 0;
}

// Counts a call into the control for as long as it runs; a site that went during the call (its
// host let go of it from inside a handler) is not touched again.
class BusyScope {
 public:
  // The counter lives inside the site, so it may be gone by the time the scope ends. The flag is
  // held by shared ownership and can still be read then.
  BusyScope(int& busy, std::shared_ptr<bool> alive) : busy_(busy), alive_(std::move(alive)) {
    ++busy_;
  }
  ~BusyScope() {
    if (*alive_) --busy_;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int& busy_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::u16string_view WidgetKindName(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::kFrame:
      return u"frame";
    case WidgetKind::kCommandButton:
      return u"command button";
    case WidgetKind::kTextBox:
      return u"text box";
    case WidgetKind::kLabel:
      return u"label";
    case WidgetKind::kTimer:
      return u"timer";
  }
  // Reached only for a value outside the enumeration, which a control can pass as a plain number.
  return u"widget";
}

// Finds the letter after the first single ampersand. In "A&&B &Go" the pair at positions 1 and 2
// is skipped as one shown ampersand, and the ampersand at 5 gives G. An ampersand at the very end
// marks nothing, as the loop stops one character short; an empty caption gives no key.
std::optional<char16_t> AccessKeyOf(std::u16string_view caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != u'&') continue;
    if (caption[i + 1] == u'&') {
      ++i;  // "&&" shows one ampersand
      continue;
    }
    return caption[i + 1];
  }
  return std::nullopt;
}

std::u16string OriginText(ErrorOrigin origin, std::u16string_view subject) {
  switch (origin) {
    case ErrorOrigin::kClick:
      return u"click " + std::u16string(subject);
    case ErrorOrigin::kTick:
      return u"tick " + std::u16string(subject);
    case ErrorOrigin::kResize:
      return u"Resize";
    case ErrorOrigin::kTerminate:
      return u"Terminate";
    case ErrorOrigin::kHandler:
      return u"handler of " + std::u16string(subject);
  }
  return std::u16string(subject);
}

// ---- SiteWidget.

SiteWidget::SiteWidget(ControlSite& site, int32_t id, const WidgetSpec& spec, SiteWidget* parent)
    : site_(site),
      id_(id),
      kind_(spec.kind),
      name_(spec.name),
      parent_(parent),
      tab_index_(spec.tab_index < 0 ? -1 : spec.tab_index),
      enabled_(spec.enabled != VARIANT_FALSE),
      interval_(spec.kind == WidgetKind::kTimer ? spec.interval : 0) {}

SiteWidget::~SiteWidget() = default;

// The kinds listed here are the ones whose backend is asked for a caption. The plain getters below
// answer an empty string for other kinds, while the HRESULT methods refuse them through Admit.
bool SiteWidget::HasCaption() const {
  return kind_ == WidgetKind::kFrame || kind_ == WidgetKind::kCommandButton ||
         kind_ == WidgetKind::kLabel;
}

std::u16string SiteWidget::caption() const {
  return HasCaption() ? backend_->Caption() : std::u16string();
}

std::u16string SiteWidget::text() const {
  return kind_ == WidgetKind::kTextBox ? backend_->Text() : std::u16string();
}

bool SiteWidget::CanTakeFocus() const {
  return enabled_ && (kind_ == WidgetKind::kTextBox || kind_ == WidgetKind::kCommandButton);
}

// A tick counts only if it belongs to the countdown now in force. If countdown 3 ends, 3 is noted
// and the tick is queued; when another handler restarts the timer first, the number becomes 4, the
// two no longer match and the queued tick is dropped.
bool SiteWidget::TickDue() const {
  return kind_ == WidgetKind::kTimer && enabled_ && interval_ > 0 &&
         ticked_in_countdown_ == countdown_ && !site_.terminated();
}

void SiteWidget::CountdownEnded() {
  if (kind_ != WidgetKind::kTimer || site_.terminated()) return;
  // The number must be noted before the event is posted, because delivery compares it and the
  // backend decides how soon that happens.
  ticked_in_countdown_ = countdown_;
  site_.PostWidgetEvent(*this, WidgetEvent::kTick);
}

void SiteWidget::Clicked() {
  if (kind_ != WidgetKind::kCommandButton || site_.terminated()) return;
  site_.PostWidgetEvent(*this, WidgetEvent::kClick);
}

// Gate for the widget calls made by the control. Termination is tested first, so a widget of a
// terminated control says that it is gone whatever was asked of it. It throws, so it belongs
// inside Guard.
void SiteWidget::Admit(bool kind_offers_it, std::u16string_view operation) const {
  if (site_.terminated()) {
    throw site_.HostError(kObjectNotSet,
                          u"The widget " + name_ + u" is gone: its control was terminated.");
  }
  if (!kind_offers_it) {
    throw site_.HostError(kNoSuchMember, u"The " + std::u16string(WidgetKindName(kind_)) + u" " +
                                             name_ + u" has no " + std::u16string(operation) +
                                             u".");
  }
}

void SiteWidget::RestartCountdownIfRunnable() {
  if (kind_ != WidgetKind::kTimer || site_.terminated()) return;
  // The number goes up even when no countdown is started, so a tick still waiting from the old one
  // is void in either case.
  ++countdown_;
  if (enabled_ && interval_ > 0) {
    backend_->StartCountdown(interval_);
  } else {
    backend_->StopCountdown();
  }
}

// Unlike the restart, this does not look at the terminated state: Release calls it after the site
// has been marked terminated, and the backend's countdown must still be stopped then.
void SiteWidget::StopCountdown() {
  if (kind_ != WidgetKind::kTimer) return;
  ++countdown_;
  backend_->StopCountdown();
}

namespace {
void CheckOut(const ControlSite& site, const void* out) {
  if (out == nullptr) {
    throw site.HostError(kInvalidProcedureCall, u"A widget's value was asked into no place.");
  }
}
}  // namespace

HRESULT SiteWidget::GetCaption(automation::BSTR* caption) {
  return site_.Guard([&] {
    // The widget is checked before the pointer, so a call on a terminated control reports that and
    // not the missing place.
    Admit(HasCaption(), u"caption");
    CheckOut(site_, caption);
    *caption = automation::SysAllocString(backend_->Caption());
  });
}

HRESULT SiteWidget::SetCaption(const char16_t* text, uint32_t length) {
  return site_.Guard([&] {
    Admit(HasCaption(), u"caption");
    // A null text stands for the empty string, whatever length came with it.
    backend_->SetCaption(text ? std::u16string_view(text, length) : std::u16string_view());
  });
}

HRESULT SiteWidget::GetText(automation::BSTR* text) {
  return site_.Guard([&] {
    Admit(kind_ == WidgetKind::kTextBox, u"text");
    CheckOut(site_, text);
    *text = automation::SysAllocString(backend_->Text());
  });
}

HRESULT SiteWidget::SetText(const char16_t* text, uint32_t length) {
  return site_.Guard([&] {
    Admit(kind_ == WidgetKind::kTextBox, u"text");
    backend_->SetText(text ? std::u16string_view(text, length) : std::u16string_view());
  });
}

HRESULT SiteWidget::Move(float left, float top, float width, float height) {
  return site_.Guard([&] {
    Admit(true, u"position");
    // Left and top may be negative, which places a widget partly or wholly outside its parent;
    // only width and height must be 0 or more.
    if (!std::isfinite(left) || !std::isfinite(top) || !IsValidLength(width) ||
        !IsValidLength(height)) {
      throw site_.HostError(
          kInvalidPropertyValue,
          u"The " + std::u16string(WidgetKindName(kind_)) + u" " + name_ +
              u" cannot be moved there: a position must be a number and a size a number of 0 or "
              u"more twips.");
    }
    backend_->SetRect(Rect{left, top, width, height});
  });
}

HRESULT SiteWidget::GetRect(float* left, float* top, float* width, float* height) {
  return site_.Guard([&] {
    Admit(true, u"position");
    // All four places are checked before the first is written, so a failed call leaves none of
    // them half filled.
    CheckOut(site_, left), CheckOut(site_, top), CheckOut(site_, width), CheckOut(site_, height);
    const Rect rect = backend_->GetRect();
    *left = rect.left, *top = rect.top, *width = rect.width, *height = rect.height;
  });
}

HRESULT SiteWidget::SetInterval(int32_t milliseconds) {
  return site_.Guard([&] {
    Admit(kind_ == WidgetKind::kTimer, u"interval");
    if (milliseconds < 0) {
      throw site_.HostError(kInvalidPropertyValue,
                            u"The interval of the timer " + name_ + u" cannot be negative.");
    }
    // An interval of 0 is accepted: it is stored and the restart then stops the countdown, so the
    // timer stays enabled but silent.
    interval_ = milliseconds;
    // A new interval on an enabled timer starts a new countdown, even when it is the same value.
    RestartCountdownIfRunnable();
  });
}

HRESULT SiteWidget::GetInterval(int32_t* milliseconds) {
  return site_.Guard([&] {
    Admit(kind_ == WidgetKind::kTimer, u"interval");
    CheckOut(site_, milliseconds);
    *milliseconds = interval_;
  });
}

HRESULT SiteWidget::SetEnabled(VARIANT_BOOL enabled) {
  return site_.Guard([&] {
    Admit(true, u"enabled state");
    // The old state is kept because a timer reacts only to the change from disabled to enabled.
    // Other kinds just pass the new state to the toolkit.
    const bool was_enabled = enabled_;
    enabled_ = enabled != VARIANT_FALSE;
    if (kind_ != WidgetKind::kTimer) {
      backend_->SetEnabled(enabled_);
    } else if (!enabled_) {
      StopCountdown();
    } else if (!was_enabled) {
      // Enabling starts a countdown; enabling a timer that already runs leaves its countdown.
      RestartCountdownIfRunnable();
    }
  });
}

HRESULT SiteWidget::GetEnabled(VARIANT_BOOL* enabled) {
  return site_.Guard([&] {
    Admit(true, u"enabled state");
    CheckOut(site_, enabled);
    *enabled = enabled_ ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

// ---- ControlSite: lifecycle.

ControlSite::ControlSite(SiteBackend& backend, std::u16string name, bool user_mode,
                         std::u16string error_source)
    : backend_(backend),
      name_(std::move(name)),
      user_mode_(user_mode),
      error_source_(std::move(error_source)) {}

ControlSite::~ControlSite() {
  // The host terminates its controls before it lets go of them; one still live is released
  // without a Terminate, since the host that would hear its errors is going.
  *alive_ = false;
  // Release walks the widgets to stop their countdowns, so it has to run before they are cleared.
  Release();
  widgets_.clear();
}

ComError ControlSite::HostError(int32_t number, std::u16string description) const {
  return ComError(number, error_source_, std::move(description));
}

// Wraps the body of a call that comes from the control, so that these exceptions do not cross the
// interface. The error's HRESULT is returned and its full text is kept for GetLastError.
template <class Body>
HRESULT ControlSite::Guard(Body&& body) {
  try {
    body();
    return automation::S_OK;
  } catch (const ComError& error) {
    return Fail(error);
  } catch (const std::bad_alloc&) {
    return Fail(HostError(kOutOfMemory, u"The host ran out of memory."));
  } catch (const std::exception& other) {
    return Fail(HostError(kAutomationError, automation::Utf16FromUtf8(other.what())));
  }
}

// Only failures write here. A later successful call leaves the stored error as it was, so it means
// something only right after a failed HRESULT.
HRESULT ControlSite::Fail(const ComError& error) {
  last_error_ = error;
  return error.hresult();
}

// Runs one call into the control and throws its failure as a ComError. The callable receives the
// place for the error details and must return the HRESULT.
template <class Body>
void ControlSite::CallControl(Body&& call) {
  BusyScope busy(busy_, alive_);
  EXCEPINFO info{};
  HRESULT hr = call(&info);
  if (automation::Failed(hr)) {
    // The error is built before the details are cleared, since it takes its text from them;
    // clearing has to happen before the throw leaves this function.
    ComError error = ComError::FromHResult(hr, &info);
    automation::ClearExcepInfo(&info);
    throw error;
  }
}

// For calls whose failure has no caller to go to, such as a click or a tick: the error is reported
// to the backend and ends here. If the site went during the call, the error is dropped, because
// the backend can no longer be reached through it.
template <class Body>
void ControlSite::HandleEvent(ErrorOrigin origin, std::u16string_view subject, Body&& call) {
  std::shared_ptr<bool> alive = alive_;
  try {
    CallControl(std::forward<Body>(call));
  } catch (const ComError& error) {
    if (*alive) backend_.ReportError(origin, subject, error);
  }
}

void ControlSite::CheckLive() const {
  if (state_ != State::kLive) {
    throw HostError(kObjectNotSet, u"The control " + name_ + u" was removed from its host.");
  }
}

// Looser than CheckLive: it also lets through a site that has not been attached yet and refuses
// only a terminated one.
void ControlSite::CheckSiteOpen() const {
  if (state_ == State::kTerminated) {
    throw HostError(kObjectNotSet,
                    u"The control " + name_ + u" was terminated; its site takes no more calls.");
  }
}

// The object is handed over (each host moves its reference in), though the site keeps only the
// interfaces it asks it for.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void ControlSite::Attach(automation::ComPtr<automation::IUnknown> object,
                         const automation::ClassDescription* description) {
  // A site takes one object in its life. Even a failed Attach leaves the state terminated, so
  // another try needs a new site.
  assert(state_ == State::kNew);
  description_ = description;
  const std::u16string class_name =
      description ? automation::Utf16FromUtf8(description->name) : name_;
  if (object) {
    control_ = object.As<control_host::IControl>(control_host::IID_IControl);
    dispatch_ = object.As<automation::IDispatch>(automation::IID_IDispatch);
  }
  // A null object ends here too, as neither interface was set. The site is closed before the
  // throw, so later calls find it terminated.
  if (!control_ || !dispatch_) {
    Release();
    state_ = State::kTerminated;
    throw HostError(kNoSuchInterface, u"The class " + class_name +
                                          u" is not a control: it does not offer the control "
                                          u"interface and late binding.");
  }
  // The state turns live before the sink and SetSite, because OnEvent drops events of a site that
  // is not live and the control may fire some from Initialize.
  state_ = State::kLive;
  try {
    // The sink first: what the control fires while it initialises reaches the container.
    if (description != nullptr && description->default_source != nullptr) {
      auto container = object.As<automation::IConnectionPointContainer>(
          automation::IID_IConnectionPointContainer);
      automation::ComPtr<automation::IConnectionPoint> point;
      if (!container ||
          automation::Failed(
              container->FindConnectionPoint(description->default_source->iid, point.Receive())) ||
          !point) {
        throw HostError(kNoSuchInterface, u"The control " + class_name +
                                              u" declares events but offers no connection point "
                                              u"for them.");
      }
      sink_ = automation::ComPtr<control_host::EventSink>::Adopt(
          new control_host::EventSink(description->default_source));
      // The handler holds a bare pointer to the site. Release disconnects the sink, and the
      // destructor runs Release, so the pointer is not used after the site has gone.
      sink_->set_handler(
          [this](DISPID dispid, std::span<Variant> passed) { OnEvent(dispid, passed); });
      if (automation::Failed(point->Advise(sink_.get(), &advise_cookie_))) {
        throw HostError(kNoSuchInterface,
                        u"The control " + class_name + u" refused the host's event sink.");
      }
      // Kept only once Advise has succeeded, so that Release does not call Unadvise with a cookie
      // that was never given out.
      connection_ = point;
    }
    // Initialize runs inside SetSite; a control that fails it is released without Terminate.
    CallControl([&](EXCEPINFO* error) { return control_->SetSite(this, error); });
  } catch (...) {
    // Marked terminated before the release, so whatever the control fires while it is being let go
    // is dropped by OnEvent.
    state_ = State::kTerminated;
    Release();
    throw;
  }
}

// May run more than once, since each step tests or resets what it uses. Timers stop first and the
// events are cut off next; the control's interfaces go last. The widgets stay in widgets_ until
// the destructor, so a control that still uses one gets an error from Admit and not a dangling
// pointer.
void ControlSite::Release() {
  for (auto& widget : widgets_) {
    if (widget->backend_) widget->StopCountdown();
  }
  current_widget_ = nullptr;
  if (connection_) connection_->Unadvise(advise_cookie_);
  connection_.Reset();
  if (sink_) sink_->Disconnect();
  sink_.Reset();
  dispatch_.Reset();
  control_.Reset();
}

void ControlSite::Terminate() {
  // A site that was never attached, or was closed already, has no control to tell; it just ends up
  // terminated.
  if (state_ != State::kLive) {
    state_ = State::kTerminated;
    return;
  }
  // The sink stays connected through Terminate, as it was from before Initialize.
  std::shared_ptr<bool> alive = alive_;
  HandleEvent(ErrorOrigin::kTerminate, u"",
              [&](EXCEPINFO* error) { return control_->Terminate(error); });
  // The control's Terminate may have led the host to destroy this site. From here on no member may
  // be touched unless the flag still holds.
  if (!*alive) return;
  state_ = State::kTerminated;
  Release();
}

void ControlSite::InitProperties() {
  CheckLive();
  // The failure is held back so that the control is still shown and gets its first Resize; only
  // then does the caller hear of it.
  std::optional<ComError> failure;
  try {
    CallControl([&](EXCEPINFO* error) { return control_->InitProperties(error); });
  } catch (const ComError& error) {
    failure = error;
  }
  ShowIfFirst();
  if (failure) throw *failure;
}

void ControlSite::ReadProperties(const control_host::PropertySet& set) {
  CheckLive();
  control_host::PropertySetBag bag(set);
  std::optional<ComError> failure;
  try {
    CallControl([&](EXCEPINFO* error) { return control_->ReadProperties(&bag, error); });
  } catch (const ComError& error) {
    failure = error;
  }
  ShowIfFirst();
  if (failure) throw *failure;
}

control_host::PropertySet ControlSite::Save() {
  CheckLive();
  control_host::PropertySet set;
  control_host::PropertySetBag bag(set);
  // A failure throws past the next line, so the control still counts as changed after a save that
  // did not succeed. A change notice sent while it writes is cleared along with the older ones.
  CallControl([&](EXCEPINFO* error) { return control_->WriteProperties(&bag, error); });
  changed_ = false;
  return set;
}

// ---- Widgets.

SiteWidget* ControlSite::WidgetById(int32_t id) const {
  // Ids start at 1 and follow the order of creation, so id 3 is element 2. Testing for less than 1
  // first keeps a negative id from turning into a huge index in the cast.
  if (id < 1 || static_cast<size_t>(id) > widgets_.size()) return nullptr;
  return widgets_[static_cast<size_t>(id) - 1].get();
}

// At most one widget can match, because ValidateSpec refuses a second one whose name NamesEqual
// takes for the same.
SiteWidget* ControlSite::FindWidget(std::u16string_view name) const {
  for (const auto& widget : widgets_) {
    if (NamesEqual(widget->name(), name)) return widget.get();
  }
  return nullptr;
}

SiteWidget& ControlSite::RequireWidget(std::u16string_view name,
                                       std::optional<WidgetKind> kind) const {
  SiteWidget* widget = FindWidget(name);
  if (widget == nullptr) {
    throw HostError(kInvalidProcedureCall, u"The control " + name_ + u" has no widget named " +
                                               std::u16string(name) + u".");
  }
  if (kind && widget->kind() != *kind) {
    throw HostError(kInvalidProcedureCall,
                    u"The widget " + widget->name() + u" of " + name_ + u" is a " +
                        std::u16string(WidgetKindName(widget->kind())) + u", not a " +
                        std::u16string(WidgetKindName(*kind)) + u".");
  }
  return *widget;
}

// Lists the widgets Tab stops at. The sort is stable, so equal indexes keep the order of creation:
// widgets made with indexes 2, 0, 2 and -1 give the second, the first, then the third, and the
// fourth is left out.
std::vector<SiteWidget*> ControlSite::TabOrder() const {
  std::vector<SiteWidget*> stops;
  for (const auto& widget : widgets_) {
    if (widget->CanTakeFocus() && widget->tab_index() >= 0) stops.push_back(widget.get());
  }
  std::stable_sort(stops.begin(), stops.end(), [](const SiteWidget* a, const SiteWidget* b) {
    return a->tab_index() < b->tab_index();
  });
  return stops;
}

// The first enabled button in order of creation wins when two share a letter. The letters are
// compared as one-character names, so they follow the same rule as names do.
SiteWidget* ControlSite::AccessKeyTarget(char16_t letter) const {
  for (const auto& widget : widgets_) {
    if (widget->kind() != WidgetKind::kCommandButton || !widget->enabled()) continue;
    std::optional<char16_t> key = AccessKeyOf(widget->caption());
    if (key && NamesEqual(std::u16string_view(&*key, 1), std::u16string_view(&letter, 1))) {
      return widget.get();
    }
  }
  return nullptr;
}

// True means that the click was handed to the backend for delivery, not that the control has
// handled it.
bool ControlSite::Click(SiteWidget& button) {
  CheckLive();
  if (button.kind() != WidgetKind::kCommandButton || !button.enabled() || !user_mode_) return false;
  PostWidgetEvent(button, WidgetEvent::kClick);
  return true;
}

void ControlSite::PostWidgetEvent(SiteWidget& widget, WidgetEvent event) {
  if (state_ != State::kLive) return;
  // The designer shows a control's buttons; it does not press them.
  if (event == WidgetEvent::kClick && !user_mode_) return;
  // The event carries the id and not the pointer, so the widget is looked up again at delivery.
  const int32_t id = widget.id();
  std::weak_ptr<bool> alive = alive_;
  // Two ticks of one timer waiting together are one tick.
  const void* coalesce_key = event == WidgetEvent::kTick ? &widget : nullptr;
  // The captured this may be stale when the backend runs the callback. The weak flag is tested
  // first: it is gone or false once the site was destroyed, and then nothing is called.
  backend_.Deliver(coalesce_key, [this, id, event, alive] {
    if (auto flag = alive.lock(); flag && *flag) DeliverWidgetEvent(id, event);
  });
}

void ControlSite::DeliverWidgetEvent(int32_t widget_id, WidgetEvent event) {
  // Asked again although posting asked it too, because the control may have been terminated while
  // the event waited.
  if (state_ != State::kLive) return;
  SiteWidget* widget = WidgetById(widget_id);
  if (widget == nullptr) return;
  // A tick that waited behind another handler is dropped when that handler stopped the timer
  // or started its countdown again: the next tick comes one interval from then.
  if (event == WidgetEvent::kTick && !widget->TickDue()) return;
  const bool click = event == WidgetEvent::kClick;
  // Copied, since the handler can bring down the site and its widgets while the name is still
  // needed for an error report.
  const std::u16string subject = widget->name();
  // Deliveries can nest when a handler lets further events run. The outer widget is remembered and
  // put back afterwards, provided the site is still there.
  const SiteWidget* outer = current_widget_;
  current_widget_ = widget;
  std::shared_ptr<bool> alive = alive_;
  HandleEvent(click ? ErrorOrigin::kClick : ErrorOrigin::kTick, subject,
              [&](EXCEPINFO* error) { return control_->OnWidgetEvent(widget_id, event, error); });
  if (*alive) current_widget_ = outer;
}

HRESULT ControlSite::CreateWidget(const WidgetSpec* spec, int32_t* widget_id,
                                  control_host::IHostWidget** widget) {
  return Guard([&] {
    CheckSiteOpen();
    if (spec == nullptr || widget_id == nullptr || widget == nullptr) {
      throw HostError(kInvalidProcedureCall,
                      u"CreateWidget needs a widget description and places for the result.");
    }
    *widget_id = 0;
    *widget = nullptr;
    SiteWidget* parent = nullptr;
    // All refusals come before anything is made, so a bad description leaves no trace. The call
    // also fills in parent, which stays null for a widget placed on the control itself.
    ValidateSpec(*spec, parent);
    // With two widgets present the next id is 3. WidgetById relies on ids matching positions, so
    // widgets may only be appended, never taken out one by one.
    const int32_t id = static_cast<int32_t>(widgets_.size()) + 1;
    auto made = std::make_unique<SiteWidget>(*this, id, *spec, parent);
    // The backend part must exist before the caption, place and countdown are set, as all of them
    // go through it.
    made->backend_ = backend_.MakeWidget(*made, *spec, parent ? parent->backend_.get() : nullptr);
    WidgetBackend& toolkit = *made->backend_;
    if (made->HasCaption() && spec->caption != nullptr) toolkit.SetCaption(spec->caption);
    toolkit.SetRect(Rect{spec->left, spec->top, spec->width, spec->height});
    // Timers are left out: for them the enabled state decides whether a countdown runs, which the
    // next step takes care of.
    if (made->kind() != WidgetKind::kTimer) toolkit.SetEnabled(made->enabled());
    made->RestartCountdownIfRunnable();
    // The widget joins the list only when it is fully set up; if an earlier step throws, the
    // unique pointer destroys it and its id stays free.
    widgets_.push_back(std::move(made));
    *widget_id = id;
    *widget = widgets_.back().get();
    // Told after the widget has joined, so that the order already contains it.
    backend_.TabOrderChanged(TabOrder());
  });
}

void ControlSite::ValidateSpec(const WidgetSpec& spec, SiteWidget*& parent) const {
  if (spec.name == nullptr || spec.name[0] == u'\0') {
    throw HostError(kInvalidProcedureCall, u"A widget of " + name_ + u" needs a name.");
  }
  const std::u16string name = spec.name;
  // The kind comes from the control as a number and can lie outside the enumeration, hence the
  // default branch.
  switch (spec.kind) {
    case WidgetKind::kFrame:
    case WidgetKind::kCommandButton:
    case WidgetKind::kTextBox:
    case WidgetKind::kLabel:
    case WidgetKind::kTimer:
      break;
    default:
      throw HostError(kInvalidProcedureCall,
                      u"The widget " + name + u" is of a kind this host does not know.");
  }
  if (const SiteWidget* existing = FindWidget(name)) {
    throw HostError(
        kInvalidProcedureCall,
        u"The control " + name_ + u" already has a widget named " + existing->name() + u".");
  }
  parent = nullptr;
  // A parent of -1 means the control itself. Otherwise it must be the id of a frame made earlier,
  // so a widget cannot contain itself and frames cannot form a ring.
  if (spec.parent != -1) {
    parent = WidgetById(spec.parent);
    if (parent == nullptr || parent->kind() != WidgetKind::kFrame) {
      throw HostError(kInvalidProcedureCall, u"The widget " + name +
                                                 u" must be placed in a frame of the same control "
                                                 u"or on the control itself.");
    }
  }
  if (!std::isfinite(spec.left) || !std::isfinite(spec.top) || !IsValidLength(spec.width) ||
      !IsValidLength(spec.height)) {
    throw HostError(kInvalidPropertyValue,
                    u"The widget " + name +
                        u" cannot be placed so: a position must be a number and a size a number "
                        u"of 0 or more twips.");
  }
  // Only timers are held to this. For other kinds the SiteWidget constructor ignores the interval
  // and stores 0.
  if (spec.kind == WidgetKind::kTimer && spec.interval < 0) {
    throw HostError(kInvalidPropertyValue,
                    u"The interval of the timer " + name + u" cannot be negative.");
  }
}

// ---- The extent.

void ControlSite::CheckExtent(float width, float height, std::u16string_view what) const {
  auto valid = [](float length) { return IsValidLength(length) && length <= kLargestExtentTwips; };
  if (!valid(width) || !valid(height)) {
    throw HostError(kInvalidPropertyValue,
                    u"The control " + name_ + std::u16string(what) +
                        u": width and height must be numbers of twips from 0 to 10000000.");
  }
}

// The backend may settle on another extent than the one asked for, and its answer is what counts:
// if 1001 is asked and 1005 comes back, 1005 is kept. The change notice goes out only if the
// result differs from before.
void ControlSite::ApplyExtent(Extent extent) {
  const Extent before = extent_;
  extent_ = backend_.ApplyExtent(extent);
  if (!(extent_ == before)) backend_.ExtentChanged();
}

void ControlSite::Resize(float width, float height) {
  // Only a terminated site is refused, by way of CheckLive's message. Before Attach the extent is
  // merely stored, since Resize is not raised until the control is live and shown.
  if (state_ == State::kTerminated) CheckLive();
  CheckExtent(width, height, u" cannot be sized so");
  ApplyExtent(Extent{width, height});
  RaiseResizeAsNeeded();
}

void ControlSite::ChangeExtentByControl(ExtentCall::Kind kind, float width, float height) {
  CheckSiteOpen();
  CheckExtent(width, height, u" cannot take that size");
  ApplyExtent(Extent{width, height});
  // Records the extent that was applied, which can differ from the one the control asked for.
  extent_calls_.push_back(ExtentCall{kind, extent_.width, extent_.height});
  RaiseResizeAsNeeded();
}

void ControlSite::ShowIfFirst() {
  if (shown_) return;
  shown_ = true;
  // The control appears: its first Resize, at whatever extent it has.
  RaiseResizeAsNeeded();
}

// Raises Resize until the handler leaves the extent alone. Shown at 4000 by 2000, a handler that
// sets the width to 3000 causes a second round; there it sets 3000 again, nothing differs, and the
// loop ends after two calls.
void ControlSite::RaiseResizeAsNeeded() {
  // Inside Resize a change is only recorded; the loop below raises Resize again once the
  // handler has returned.
  if (!shown_ || in_resize_ || state_ != State::kLive) return;
  std::shared_ptr<bool> alive = alive_;
  // The first Resize is due even when the extent equals the initial resized_extent_, so the
  // comparison alone would not do.
  bool first = resize_count_ == 0;
  for (int round = 0; first || !(extent_ == resized_extent_); ++round) {
    if (round == kMaxResizeRounds) {
      backend_.ReportError(
          ErrorOrigin::kResize, u"",
          HostError(kInvalidProcedureCall,
                    u"The control " + name_ + u" changed its extent in every Resize; the host " +
                        u"stopped raising Resize after " +
                        automation::Utf16FromUtf8(std::to_string(kMaxResizeRounds)) + u" rounds."));
      // The last extent is taken as handled, so the next call does not start the same chase again
      // unless the extent changes once more.
      resized_extent_ = extent_;
      return;
    }
    first = false;
    // Noted before the call, so that a change made inside the handler shows up as a difference in
    // the loop's condition.
    resized_extent_ = extent_;
    ++resize_count_;
    in_resize_ = true;
    bool failed = false;
    try {
      CallControl([&](EXCEPINFO* error) { return control_->Resize(error); });
    } catch (const ComError& error) {
      failed = true;
      if (*alive) backend_.ReportError(ErrorOrigin::kResize, u"", error);
    }
    // Checked before in_resize_ is written, because that member is gone if the handler brought
    // down the site.
    if (!*alive) return;
    in_resize_ = false;
    // A failed Resize ends the loop. If the handler had changed the extent before failing, the
    // difference remains and the next call here raises Resize for it.
    if (failed || state_ != State::kLive) return;
  }
}

// ---- Events.

void ControlSite::OnEvent(DISPID dispid, std::span<Variant> passed) {
  // Events fired before the site is live or after it was terminated are dropped without a report.
  if (state_ != State::kLive) return;
  const automation::InterfaceDescription* source =
      description_ ? description_->default_source : nullptr;
  const automation::MemberDescription* member =
      source ? automation::FindMember(*source, dispid, automation::MemberKind::kMethod) : nullptr;
  // An event missing from the description still gets through under a made-up name: dispid 7
  // becomes "event 7".
  const std::u16string event = member
                                   ? automation::Utf16FromUtf8(member->name)
                                   : automation::Utf16FromUtf8("event " + std::to_string(dispid));
  std::vector<Variant> args;
  args.reserve(passed.size());
  // The handler works on copies of the values, so the control's own variables stay as they were
  // until the handler has succeeded.
  for (const Variant& arg : passed) args.push_back(arg.Dereferenced());
  backend_.EventFired(event, dispid, args);
  if (!event_handler_) return;
  std::shared_ptr<bool> alive = alive_;
  // Common end of every failure in the handler: report it, set the refusing answer, then throw to
  // the sink that called. The first two need the site and are skipped if the handler destroyed it.
  auto report_and_throw = [&](const ComError& error) {
    if (*alive) {
      backend_.ReportError(ErrorOrigin::kHandler, event, error);
      FailClosed(member, passed);
    }
    throw error;
  };
  try {
    EventHandler handler = event_handler_;  // the handler may replace itself
    handler(event, dispid, std::span<Variant>(args));
  } catch (const ComError& error) {
    report_and_throw(error);
  } catch (const std::bad_alloc&) {
    report_and_throw(HostError(kOutOfMemory, u"The handler of " + event + u" ran out of memory."));
  } catch (const std::exception& other) {
    report_and_throw(HostError(kAutomationError, automation::Utf16FromUtf8(other.what())));
  } catch (...) {
    report_and_throw(HostError(kAutomationError, u"The handler of " + event +
                                                     u" failed with an unknown " + u"exception."));
  }
  // The answers: what the handler left in the by-reference arguments goes back to the control,
  // converted to the type it passed, all of them or none.
  std::vector<Variant> before;
  before.reserve(passed.size());
  // The control's values are read again here, after the handler has run, so that a rollback puts
  // back what was there just before the answers were written.
  for (const Variant& arg : passed) before.push_back(arg.Dereferenced());
  for (size_t i = 0; i < passed.size(); ++i) {
    if (!passed[i].IsByRef()) continue;
    try {
      passed[i].AssignThroughReference(args[i]);
    } catch (const ComError& error) {
      // If the third of three by-reference arguments refuses its answer, the first two, already
      // written, are set back to their earlier values.
      for (size_t j = 0; j < i; ++j) {
        if (passed[j].IsByRef()) passed[j].AssignThroughReference(before[j]);
      }
      const char* parameter =
          member && i < member->param_count ? member->params[i].name : "a by-reference argument";
      report_and_throw(ComError(error.number(), error_source_,
                                u"The handler of " + event + u" answered " +
                                    automation::Utf16FromUtf8(parameter) +
                                    u" with a value it cannot hold: " + error.description()));
    }
  }
}

// Makes a failed handler count as a refusal: a by-reference parameter named Response is set to
// cancel, so the control does not go ahead as if it had been allowed. Without a description the
// parameters have no names, and nothing is changed.
void ControlSite::FailClosed(const automation::MemberDescription* member,
                             std::span<Variant> passed) {
  if (member == nullptr) return;
  for (uint32_t i = 0; i < member->param_count && i < passed.size(); ++i) {
    const automation::ParamDescription& param = member->params[i];
    if (!param.by_reference || !passed[i].IsByRef() ||
        !NamesEqual(automation::Utf16FromUtf8(param.name), u"Response")) {
      continue;
    }
    try {
      passed[i].AssignThroughReference(Variant::Long(kVetoCancel));
    } catch (const ComError&) {
      // A Response that cannot hold even the cancel is the control's fault; its own value stays.
    }
  }
}

// ---- IControlSite.

HRESULT ControlSite::GetUserMode(VARIANT_BOOL* user_mode) {
  return Guard([&] {
    CheckSiteOpen();
    CheckOut(*this, user_mode);
    *user_mode = user_mode_ ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT ControlSite::GetExtenderName(automation::BSTR* name) {
  return Guard([&] {
    CheckSiteOpen();
    CheckOut(*this, name);
    *name = automation::SysAllocString(name_);
  });
}

HRESULT ControlSite::OnPropertyChanged(const char16_t* property_name) {
  // Open from before Attach completes, so a notice sent during Initialize already marks the
  // control as changed.
  return Guard([&] {
    CheckSiteOpen();
    if (property_name == nullptr) {
      throw HostError(kInvalidProcedureCall, u"A property-change notice needs a name.");
    }
    changed_ = true;
    backend_.PropertyChanged(property_name);
  });
}

HRESULT ControlSite::GetExtent(float* width, float* height) {
  return Guard([&] {
    CheckSiteOpen();
    CheckOut(*this, width), CheckOut(*this, height);
    *width = extent_.width;
    *height = extent_.height;
  });
}

HRESULT ControlSite::SetWidth(float width) {
  // The other side is passed on as it stands now, so setting the width alone keeps the height.
  return Guard([&] { ChangeExtentByControl(ExtentCall::kWidth, width, extent_.height); });
}

HRESULT ControlSite::SetHeight(float height) {
  return Guard([&] { ChangeExtentByControl(ExtentCall::kHeight, extent_.width, height); });
}

HRESULT ControlSite::SetExtent(float width, float height) {
  return Guard([&] { ChangeExtentByControl(ExtentCall::kBoth, width, height); });
}

HRESULT ControlSite::GetScaleSize(float* scale_width, float* scale_height) {
  // The surface has no border: its inside measures what its outside does.
  return GetExtent(scale_width, scale_height);
}

HRESULT ControlSite::GetNow(automation::DATE* now) {
  return Guard([&] {
    CheckSiteOpen();
    CheckOut(*this, now);
    *now = backend_.Now();
  });
}

// Does not run inside Guard: a failure there would overwrite the very error being asked for. It
// also works after termination, so a control can still learn why its last call was refused. With
// no error stored the details are blank and the answer is S_FALSE.
HRESULT ControlSite::GetLastError(EXCEPINFO* error) {
  if (error == nullptr) return automation::E_POINTER;
  *error = EXCEPINFO{};
  if (!last_error_) return automation::S_FALSE;
  last_error_->ToExcepInfo(error);
  return automation::S_OK;
}

}  // namespace site_core
