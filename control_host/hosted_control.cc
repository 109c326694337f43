/*
 * Runs one control on behalf of its host: connects it, drives its lifecycle, plays the user's part
 * and answers its site calls. Calls into the control pass through CallControl, which turns a
 * failed HRESULT into a ComError, or through HandleEvent, which logs that error instead;
 * late-bound access goes through the automation helpers. In the other direction, refusals are
 * stored by Fail and returned as an HRESULT. Attach must succeed before anything else, and
 * InitProperties or ReadProperties makes the control appear and get its first Resize. Both
 * directions share the widget list, the extent and the terminated flag.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "automation/client.h"
#include "control_host/event_sink.h"
#include "control_host/headless_host.h"
#include "control_host/names.h"
#include "control_host/property_set_bag.h"

namespace control_host {

using automation::VARIANT_FALSE;
using automation::VARIANT_TRUE;
using automation::error_number::kAutomationError;
using automation::error_number::kInvalidProcedureCall;
using automation::error_number::kInvalidPropertyValue;
using automation::error_number::kNoSuchInterface;
using automation::error_number::kObjectNotSet;

namespace {

// Folds ASCII letters alone: u'N' becomes u'n', while digits and accented letters come back
// unchanged. An access key such as u'É' therefore matches only the identical character.
char16_t FoldLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The isfinite test turns away infinities and NaN. Zero is a valid length.
bool IsValidLength(float value) {
  return std::isfinite(value) && value >= 0;
}

// Builds the errors the host raises itself, marked with the host's own source so that they can be
// told from errors that come out of the control.
ComError HostFailure(int32_t number, std::u16string description) {
  return ComError(number, kHostErrorSource, std::move(description));
}

// After Terminate the site and the widgets refuse every call.
ComError SiteGone(const std::u16string& control) {
  // Uses the same error number as CheckLive, so a control calling its site too late and a caller
  // using a removed control both see "object not set".
  return HostFailure(kObjectNotSet,
                     u"The control " + control + u" was terminated; its site takes no more calls.");
}

// Counts a call into the control for as long as it runs.
class BusyScope {
 public:
  // A counter rather than a flag, because calls nest: a click handler in the control can raise an
  // event whose handler reads a property, which makes the count 2. Remove refuses as long as it is
  // above 0.
  explicit BusyScope(int& busy) : busy_(busy) { ++busy_; }
  // Running in the destructor keeps the count right when the call ends in an exception.
  ~BusyScope() { --busy_; }
  // A copy would count down a second time for a single count up.
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int& busy_;
};

}  // namespace

// Only records who and where the control is; the COM object arrives later through Attach.
HostedControl::HostedControl(Token, HeadlessHost& host, std::u16string name, bool user_mode)
    : host_(&host), name_(std::move(name)), user_mode_(user_mode) {}

HostedControl::~HostedControl() {
  // The host detaches every control before it goes; a control whose creation failed was never
  // attached.
  if (!terminated_) {
    // Timers stop before the widgets are destroyed, so that no tick stays scheduled for a widget
    // that is gone.
    for (auto& widget : widgets_) widget->StopTimer();
    terminated_ = true;
  }
  widgets_.clear();
}

// ---- Calls into the control.

template <class Body>
void HostedControl::CallControl(Body&& call) {
  // The scope also covers the construction of the error, so the control counts as busy until its
  // failure has been taken over completely.
  BusyScope busy(busy_);
  EXCEPINFO info{};
  HRESULT hr = call(&info);
  if (automation::Failed(hr)) {
    // The error is built from the HRESULT and the filled-in info together, so info may be cleared
    // only afterwards. Success codes other than S_OK, such as S_FALSE, raise nothing.
    ComError error = ComError::FromHResult(hr, &info);
    automation::ClearExcepInfo(&info);
    throw error;
  }
}

template <class Body>
void HostedControl::HandleEvent(std::u16string_view origin, Body&& call) {
  // Used for calls that have no caller to report to, such as clicks, ticks and Terminate. A
  // ComError ends here as a log entry under an origin like "click cmdNew"; exceptions of other
  // types pass through.
  try {
    CallControl(std::forward<Body>(call));
  } catch (const ComError& error) {
    if (host_) host_->LogError(name_, std::u16string(origin), error);
  }
}

void HostedControl::Attach(std::optional<automation::LoadedLibrary> library,
                           automation::ComPtr<automation::IUnknown> object,
                           const automation::ClassDescription& description) {
  // The library is held from the start and Detach lets go of it last, because releasing the
  // control's interfaces still runs code inside it.
  library_ = std::move(library);
  // Kept by address, not copied. OnEvent reads it for event names, so the description must outlive
  // the connection.
  description_ = &description;
  std::u16string class_name = automation::Utf16FromUtf8(description.name);
  control_ = object.As<IControl>(IID_IControl);
  dispatch_ = object.As<automation::IDispatch>(automation::IID_IDispatch);
  // Both interfaces are required: IControl for the lifecycle and widget events, IDispatch for Get,
  // Put and Call. This check comes before the try block because there is no connection to undo
  // yet.
  if (!control_ || !dispatch_) {
    control_.Reset();
    dispatch_.Reset();
    throw HostFailure(kNoSuchInterface, u"The class " + class_name +
                                            u" is not a control: it does not offer the control "
                                            u"interface and late binding.");
  }
  try {
    // The sink is connected before SetSite, so events the control raises during Initialize already
    // reach OnEvent. A class without a default source skips the whole step.
    if (description.default_source != nullptr) {
      const automation::IID& source = description.default_source->iid;
      auto container = object.As<automation::IConnectionPointContainer>(
          automation::IID_IConnectionPointContainer);
      automation::ComPtr<automation::IConnectionPoint> point;
      if (!container ||
          automation::Failed(container->FindConnectionPoint(source, point.Receive()))) {
        throw HostFailure(kNoSuchInterface, u"The control " + class_name +
                                                u" declares events but offers no connection point "
                                                u"for them.");
      }
      sink_ = automation::ComPtr<EventSink>::Adopt(new EventSink(description.default_source));
      // The handler captures this as a plain pointer, and the control may hold its own reference
      // to the sink. That is why both teardown paths disconnect the sink as well as releasing it.
      sink_->set_handler(
          [this](DISPID dispid, std::span<Variant> passed) { OnEvent(dispid, passed); });
      if (automation::Failed(point->Advise(sink_.get(), &advise_cookie_))) {
        throw HostFailure(kNoSuchInterface,
                          u"The control " + class_name + u" refused the host's event sink.");
      }
      // Set only once Advise has succeeded, so a non-null connection_ means that advise_cookie_ is
      // valid and has to be given back.
      connection_ = point;
    }
    // Initialize runs inside SetSite; a control that fails it is released without Terminate.
    CallControl([&](EXCEPINFO* error) { return control_->SetSite(this, error); });
  } catch (...) {
    // Closes the site first, so that calls the control makes while it is being released are
    // refused. Initialize may already have made widgets and started timers before it failed, hence
    // the loop that follows.
    terminated_ = true;
    for (auto& widget : widgets_) widget->StopTimer();
    if (connection_) connection_->Unadvise(advise_cookie_);
    connection_.Reset();
    if (sink_) sink_->Disconnect();
    sink_.Reset();
    dispatch_.Reset();
    control_.Reset();
    throw;
  }
}

void HostedControl::Detach() {
  if (removed()) return;
  // Terminate runs while the site is still open, so the control can use its widgets one last time.
  // If it fails, the error is logged and the teardown goes on.
  HandleEvent(u"Terminate", [&](EXCEPINFO* error) { return control_->Terminate(error); });
  // From here on the site methods refuse calls, including those made during the releases below.
  // The widgets are stopped but not destroyed; they live until the destructor.
  terminated_ = true;
  for (auto& widget : widgets_) widget->StopTimer();
  focused_id_ = 0;
  if (connection_) connection_->Unadvise(advise_cookie_);
  connection_.Reset();
  if (sink_) sink_->Disconnect();
  sink_.Reset();
  dispatch_.Reset();
  control_.Reset();
  library_.reset();
}

void HostedControl::CheckLive() const {
  if (removed()) {
    throw HostFailure(kObjectNotSet, u"The control " + name_ + u" was removed from its host.");
  }
}

// ---- Lifecycle.

void HostedControl::InitProperties() {
  CheckLive();
  // The failure is held back so that the control still appears and gets its first Resize, and is
  // thrown to the caller only after that.
  std::optional<ComError> failure;
  try {
    CallControl([&](EXCEPINFO* error) { return control_->InitProperties(error); });
  } catch (const ComError& error) {
    failure = error;
  }
  ShowIfFirst();
  if (failure) throw *failure;
}

void HostedControl::ReadProperties(const PropertySet& set) {
  CheckLive();
  // The bag lives only for this call, so the control may use it inside ReadProperties but must not
  // keep the pointer.
  PropertySetBag bag(set);
  std::optional<ComError> failure;
  try {
    CallControl([&](EXCEPINFO* error) { return control_->ReadProperties(&bag, error); });
  } catch (const ComError& error) {
    failure = error;
  }
  ShowIfFirst();
  if (failure) throw *failure;
}

PropertySet HostedControl::Save() {
  CheckLive();
  PropertySet set;
  PropertySetBag bag(set);
  CallControl([&](EXCEPINFO* error) { return control_->WriteProperties(&bag, error); });
  // Reached only when WriteProperties succeeded. On failure CallControl throws, the partly filled
  // set is dropped and the control still counts as changed.
  changed_ = false;
  return set;
}

void HostedControl::Remove() {
  // Removing a control twice is harmless: the second call does nothing.
  if (removed()) return;
  // An event handler may call Remove while the control's own code is still on the stack. Releasing
  // the control then could destroy it under its running call, so the request is refused.
  if (busy_ > 0) {
    throw HostFailure(
        kInvalidProcedureCall,
        u"The control " + name_ + u" cannot be removed while one of its own calls is running.");
  }
  if (host_) {
    host_->Remove(*this);
  } else {
    Detach();
  }
}

// ---- Late binding.

Variant HostedControl::Get(std::u16string_view property) {
  CheckLive();
  // Reading a property runs the control's code, which may raise events; the count makes Remove
  // refuse during them. Put and Call do the same.
  BusyScope busy(busy_);
  return automation::GetProperty(dispatch_.get(), property);
}

void HostedControl::Put(std::u16string_view property, const Variant& value) {
  CheckLive();
  BusyScope busy(busy_);
  automation::PutProperty(dispatch_.get(), property, value);
}

Variant HostedControl::Call(std::u16string_view method, std::span<Variant> args) {
  CheckLive();
  BusyScope busy(busy_);
  return automation::CallMethod(dispatch_.get(), method, args);
}

// ---- Events.

void HostedControl::OnEvent(DISPID dispid, std::span<Variant> passed) {
  // Events raised once the control is removed or has no host are dropped without a log entry.
  if (removed() || host_ == nullptr) return;
  const automation::InterfaceDescription* source = description_->default_source;
  const automation::MemberDescription* member =
      source ? automation::FindMember(*source, dispid, automation::MemberKind::kMethod) : nullptr;
  // An event the description does not list is still logged and delivered, under a made-up name
  // such as "event 7".
  std::u16string event = member ? automation::Utf16FromUtf8(member->name)
                                : automation::Utf16FromUtf8("event " + std::to_string(dispid));
  std::vector<Variant> args;
  args.reserve(passed.size());
  // The handler works on dereferenced values, not on the control's own variables, and the log
  // entry shows them as they were before the handler ran.
  for (const Variant& arg : passed) args.push_back(arg.Dereferenced());
  host_->LogEvent(name_, event, dispid, args);
  if (!event_handler_) return;
  // Logs the failure and then throws it back to the sink that called OnEvent. A throw from one
  // catch clause below is not caught by its siblings, so each failure is logged once.
  auto log_and_throw = [&](const ComError& error) {
    host_->LogError(name_, u"handler of " + event, error);
    throw error;
  };
  try {
    event_handler_(event, dispid, std::span<Variant>(args));
    // The answers: what the handler left in the by-reference arguments goes back to the
    // control, converted to the type it passed.
    for (size_t i = 0; i < passed.size(); ++i) {
      // Changes to by-value arguments are discarded. With a by-reference flag and a by-value 5,
      // only the flag is written back; if the handler throws, nothing is.
      if (passed[i].IsByRef()) passed[i].AssignThroughReference(args[i]);
    }
  } catch (const ComError& error) {
    log_and_throw(error);
  } catch (const std::exception& other) {
    log_and_throw(
        ComError(kAutomationError, kHostErrorSource, automation::Utf16FromUtf8(other.what())));
  } catch (...) {
    log_and_throw(ComError(kAutomationError, kHostErrorSource,
                           u"The handler of " + event + u" failed with an unknown exception."));
  }
}

// ---- The user.

HeadlessWidget& HostedControl::FindWidget(std::u16string_view name,
                                          std::optional<WidgetKind> kind) const {
  // CreateWidget refuses duplicate names, so the first match is the only one. A match of the wrong
  // kind is therefore an error and not a reason to search on; without a kind, any widget will do.
  for (const auto& widget : widgets_) {
    if (!NamesEqual(widget->name(), name)) continue;
    if (kind && widget->kind() != *kind) {
      throw HostFailure(kInvalidProcedureCall,
                        u"The widget " + widget->name() + u" of " + name_ + u" is a " +
                            std::u16string(WidgetKindName(widget->kind())) + u", not a " +
                            std::u16string(WidgetKindName(*kind)) + u".");
    }
    return *widget;
  }
  throw HostFailure(kInvalidProcedureCall, u"The control " + name_ + u" has no widget named " +
                                               std::u16string(name) + u".");
}

HeadlessWidget* HostedControl::WidgetById(int32_t id) const {
  // Ids are positions counted from 1: id 3 is widgets_[2]. This holds because widgets are only
  // appended until the destructor. Id 0, used for "no focus", and ids past the end give null.
  if (id < 1 || static_cast<size_t>(id) > widgets_.size()) return nullptr;
  return widgets_[static_cast<size_t>(id) - 1].get();
}

void HostedControl::ClickButton(HeadlessWidget& button) {
  int32_t id = button.id();
  // The focus moves before the control hears of the click, so it stays on the button even if the
  // handler fails.
  focused_id_ = id;
  HandleEvent(u"click " + button.name(), [&](EXCEPINFO* error) {
    return control_->OnWidgetEvent(id, WidgetEvent::kClick, error);
  });
}

bool HostedControl::Click(std::u16string_view widget) {
  CheckLive();
  HeadlessWidget& button = FindWidget(widget, WidgetKind::kCommandButton);
  // A disabled button is an ordinary outcome and gives false, whereas an unknown name or another
  // kind of widget throws. True means the click was delivered, not that its handler succeeded.
  if (!button.enabled()) return false;
  ClickButton(button);
  return true;
}

bool HostedControl::TypeText(std::u16string_view widget, std::u16string_view text) {
  CheckLive();
  HeadlessWidget& box = FindWidget(widget, WidgetKind::kTextBox);
  if (!box.enabled()) return false;
  // Typing takes the focus as a click would. No widget event is sent from here, since WidgetEvent
  // has none for text.
  focused_id_ = box.id();
  box.ReplaceTextAsUser(std::u16string(text));
  return true;
}

bool HostedControl::PressAccessKey(char16_t letter) {
  CheckLive();
  for (const auto& widget : widgets_) {
    // Disabled buttons are passed over, so a later enabled button with the same key still gets the
    // press. Among enabled ones the first created wins.
    if (widget->kind() != WidgetKind::kCommandButton || !widget->enabled()) continue;
    std::optional<char16_t> key = AccessKeyOf(widget->caption());
    if (key && FoldLetter(*key) == FoldLetter(letter)) {
      ClickButton(*widget);
      return true;
    }
  }
  return false;
}

bool HostedControl::PressSpace() {
  CheckLive();
  // With nothing focused the id is 0 and the lookup gives null, so the key press has no effect.
  // The button may also have been disabled since it took the focus.
  HeadlessWidget* focused = WidgetById(focused_id_);
  if (focused == nullptr || focused->kind() != WidgetKind::kCommandButton || !focused->enabled()) {
    return false;
  }
  ClickButton(*focused);
  return true;
}

void HostedControl::Focus(std::u16string_view widget) {
  CheckLive();
  HeadlessWidget& target = FindWidget(widget, std::nullopt);
  if (!target.CanTakeFocus()) {
    throw HostFailure(kInvalidProcedureCall, u"The " +
                                                 std::u16string(WidgetKindName(target.kind())) +
                                                 u" " + target.name() + u" cannot take the focus" +
                                                 (target.enabled() ? u"." : u": it is disabled."));
  }
  focused_id_ = target.id();
}

std::u16string HostedControl::FocusedWidget() const {
  HeadlessWidget* focused = WidgetById(focused_id_);
  return focused ? focused->name() : std::u16string();
}

std::vector<std::u16string> HostedControl::TabOrder() const {
  std::vector<const HeadlessWidget*> stops;
  for (const auto& widget : widgets_) {
    if (widget->CanTakeFocus() && widget->tab_index() >= 0) stops.push_back(widget.get());
  }
  // The sort is stable, so widgets sharing a tab index keep their creation order: a, b, c with
  // indexes 2, 0, 2 come out as b, a, c.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const HeadlessWidget* a, const HeadlessWidget* b) {
                     return a->tab_index() < b->tab_index();
                   });
  std::vector<std::u16string> names;
  for (const HeadlessWidget* widget : stops) names.push_back(widget->name());
  return names;
}

std::u16string HostedControl::MoveFocus(int step) {
  CheckLive();
  std::vector<std::u16string> order = TabOrder();
  if (order.empty()) return std::u16string();
  std::u16string current = FocusedWidget();
  auto at = std::find(order.begin(), order.end(), current);
  size_t next;
  // The focus is nowhere, or on a widget outside the Tab order. Going forward then starts at the
  // first stop and going back at the last.
  if (at == order.end()) {
    next = step > 0 ? 0 : order.size() - 1;
  } else {
    size_t position = static_cast<size_t>(at - order.begin());
    // Adding the size before subtracting 1 keeps the unsigned value from wrapping below zero: from
    // position 0 of 3, going back gives (0 + 3 - 1) % 3 = 2, the last stop.
    next = step > 0 ? (position + 1) % order.size() : (position + order.size() - 1) % order.size();
  }
  focused_id_ = FindWidget(order[next], std::nullopt).id();
  return order[next];
}

std::u16string HostedControl::Tab() {
  return MoveFocus(1);
}

std::u16string HostedControl::ShiftTab() {
  return MoveFocus(-1);
}

// ---- Widgets.

WidgetState HostedControl::Widget(std::u16string_view widget) const {
  CheckLive();
  return FindWidget(widget, std::nullopt).State();
}

std::vector<WidgetState> HostedControl::Widgets() const {
  CheckLive();
  std::vector<WidgetState> states;
  for (const auto& widget : widgets_) states.push_back(widget->State());
  return states;
}

// ---- The extent.

void HostedControl::Resize(float width, float height) {
  CheckLive();
  if (!IsValidLength(width) || !IsValidLength(height)) {
    throw HostFailure(kInvalidPropertyValue, u"The control " + name_ +
                                                 u" cannot be sized so: width and height must be "
                                                 u"numbers of 0 or more twips.");
  }
  // Before the control has appeared the size is only recorded, and the first Resize uses it.
  // Afterwards, setting the same size again raises nothing.
  extent_ = Extent{width, height};
  RaiseResizeAsNeeded();
}

void HostedControl::ShowIfFirst() {
  if (shown_) return;
  // Must be set before the call below, which returns at once while shown_ is false.
  shown_ = true;
  // The control appears: its first Resize, at whatever extent it has.
  RaiseResizeAsNeeded();
}

void HostedControl::RaiseResizeAsNeeded() {
  // Inside Resize a change is only recorded; the loop below raises Resize again once the
  // handler has returned.
  if (!shown_ || in_resize_ || removed()) return;
  // The first Resize is due even if the extent happens to equal the initial resized_extent_.
  bool first = resize_count_ == 0;
  for (int round = 0; first || !(extent_ == resized_extent_); ++round) {
    if (round == kMaxResizeRounds) {
      if (host_) {
        host_->LogError(name_, u"Resize",
                        HostFailure(kInvalidProcedureCall,
                                    u"The control " + name_ +
                                        u" changed its extent in every Resize; the host stopped "
                                        u"raising Resize after 16 rounds."));
      }
      // Gives up by treating the current extent as handled, so Resize is not raised again until
      // the extent changes once more.
      resized_extent_ = extent_;
      return;
    }
    first = false;
    // Recorded before the call, so that a change made inside the handler shows up as a difference.
    // If the host sets 3000 x 2000 and the handler sets the height to 1500, a second round runs
    // for 3000 x 1500; setting 1500 again changes nothing and the loop ends.
    resized_extent_ = extent_;
    ++resize_count_;
    in_resize_ = true;
    bool failed = false;
    try {
      CallControl([&](EXCEPINFO* error) { return control_->Resize(error); });
    } catch (const ComError& error) {
      failed = true;
      if (host_) host_->LogError(name_, u"Resize", error);
    }
    in_resize_ = false;
    // A failed handler ends the rounds. Any change it made stays pending until the next call to
    // this method.
    if (failed || removed()) return;
  }
}

HRESULT HostedControl::ChangeExtentByControl(ExtentCall::Kind kind, float width, float height) {
  if (terminated_) return Fail(SiteGone(name_));
  if (!IsValidLength(width) || !IsValidLength(height)) {
    return Fail(HostFailure(kInvalidPropertyValue,
                            u"The control " + name_ +
                                u" cannot take that size: width and height must be numbers of 0 or "
                                u"more twips."));
  }
  extent_ = Extent{width, height};
  // Every accepted request is recorded, even one that leaves the extent as it was.
  extent_calls_.push_back(ExtentCall{kind, width, height});
  // Outside Resize, a shown control gets its Resize before the setter returns. An error in that
  // handler is logged, and the setter still reports success.
  RaiseResizeAsNeeded();
  return automation::S_OK;
}

// ---- IControlSite.

HRESULT HostedControl::GetUserMode(VARIANT_BOOL* user_mode) {
  if (terminated_) return Fail(SiteGone(name_));
  if (user_mode == nullptr) return automation::E_POINTER;
  *user_mode = user_mode_ ? VARIANT_TRUE : VARIANT_FALSE;
  return automation::S_OK;
}

HRESULT HostedControl::GetExtenderName(BSTR* name) {
  if (terminated_) return Fail(SiteGone(name_));
  if (name == nullptr) return automation::E_POINTER;
  *name = automation::SysAllocString(name_);
  return automation::S_OK;
}

HRESULT HostedControl::OnPropertyChanged(const char16_t* property_name) {
  if (terminated_) return Fail(SiteGone(name_));
  if (property_name == nullptr) {
    return Fail(HostFailure(kInvalidProcedureCall, u"A property-change notice needs a name."));
  }
  // Stays set until a Save succeeds.
  changed_ = true;
  if (host_) host_->LogNotice(name_, property_name);
  return automation::S_OK;
}

HRESULT HostedControl::GetExtent(float* width, float* height) {
  if (terminated_) return Fail(SiteGone(name_));
  if (width == nullptr || height == nullptr) return automation::E_POINTER;
  *width = extent_.width;
  *height = extent_.height;
  return automation::S_OK;
}

HRESULT HostedControl::SetWidth(float width) {
  if (terminated_) return Fail(SiteGone(name_));
  // The other dimension is passed on unchanged, while the kind records which setter the control
  // used.
  return ChangeExtentByControl(ExtentCall::kWidth, width, extent_.height);
}

HRESULT HostedControl::SetHeight(float height) {
  if (terminated_) return Fail(SiteGone(name_));
  return ChangeExtentByControl(ExtentCall::kHeight, extent_.width, height);
}

HRESULT HostedControl::SetExtent(float width, float height) {
  if (terminated_) return Fail(SiteGone(name_));
  return ChangeExtentByControl(ExtentCall::kBoth, width, height);
}

HRESULT HostedControl::GetScaleSize(float* scale_width, float* scale_height) {
  // The headless host draws nothing around the control: its inside is its extent, in twips.
  return GetExtent(scale_width, scale_height);
}

HRESULT HostedControl::CreateWidget(const WidgetSpec* spec, int32_t* widget_id,
                                    IHostWidget** widget) {
  if (terminated_) return Fail(SiteGone(name_));
  if (spec == nullptr || widget_id == nullptr || widget == nullptr) {
    return Fail(HostFailure(kInvalidProcedureCall,
                            u"CreateWidget needs a widget description and places for the result."));
  }
  *widget_id = 0;
  *widget = nullptr;
  if (spec->name == nullptr || spec->name[0] == u'\0') {
    return Fail(HostFailure(kInvalidProcedureCall, u"A widget needs a name."));
  }
  std::u16string name = spec->name;
  // The kind crosses a binary boundary and can hold any 32-bit value, so it is checked here. A new
  // WidgetKind needs its own case or it will be refused.
  switch (spec->kind) {
    case WidgetKind::kFrame:
    case WidgetKind::kCommandButton:
    case WidgetKind::kTextBox:
    case WidgetKind::kLabel:
    case WidgetKind::kTimer:
      break;
    default:
      return Fail(HostFailure(kInvalidProcedureCall,
                              u"The widget " + name + u" is of a kind this host does not know."));
  }
  // FindWidget and MoveFocus identify widgets by name, so names must be unique within the control.
  for (const auto& existing : widgets_) {
    if (NamesEqual(existing->name(), name)) {
      return Fail(HostFailure(
          kInvalidProcedureCall,
          u"The control " + name_ + u" already has a widget named " + existing->name() + u"."));
    }
  }
  std::u16string parent;
  // A parent must already exist, so frames are created before their contents and containment
  // cannot form a loop.
  if (spec->parent != -1) {
    HeadlessWidget* container = WidgetById(spec->parent);
    if (container == nullptr || container->kind() != WidgetKind::kFrame) {
      return Fail(HostFailure(kInvalidProcedureCall, u"The widget " + name +
                                                         u" must be placed in a frame of the same "
                                                         u"control or on the control itself."));
    }
    parent = container->name();
  }
  // Positions may be negative; sizes may not.
  if (!std::isfinite(spec->left) || !std::isfinite(spec->top) || !IsValidLength(spec->width) ||
      !IsValidLength(spec->height)) {
    return Fail(HostFailure(kInvalidPropertyValue,
                            u"The widget " + name +
                                u" cannot be placed so: a position must be a number and a size a "
                                u"number of 0 or more twips."));
  }
  if (spec->kind == WidgetKind::kTimer && spec->interval < 0) {
    return Fail(HostFailure(kInvalidPropertyValue,
                            u"The interval of the timer " + name + u" is negative."));
  }
  // One more than the current count, which is the numbering WidgetById relies on. Every check
  // comes before this point, so a refused request adds no widget and uses up no id.
  int32_t id = static_cast<int32_t>(widgets_.size()) + 1;
  // Each widget is allocated on its own, so the pointer handed to the control stays valid when the
  // vector grows.
  widgets_.push_back(
      std::make_unique<HeadlessWidget>(static_cast<WidgetOwner&>(*this), id, *spec, parent));
  *widget_id = id;
  *widget = widgets_.back().get();
  return automation::S_OK;
}

HRESULT HostedControl::GetNow(DATE* now) {
  if (terminated_) return Fail(SiteGone(name_));
  if (now == nullptr) return automation::E_POINTER;
  *now = clock().Now();
  return automation::S_OK;
}

// Answers even after termination, so a control can still read why its last call was refused.
HRESULT HostedControl::GetLastError(EXCEPINFO* error) {
  if (error == nullptr) return automation::E_POINTER;
  *error = EXCEPINFO{};
  // S_FALSE with an empty error means nothing has failed yet. Neither reading the error nor a
  // later successful call clears it.
  if (!last_error_) return automation::S_FALSE;
  last_error_->ToExcepInfo(error);
  return automation::S_OK;
}

// ---- WidgetOwner.

HRESULT HostedControl::Fail(const ComError& error) {
  // Keeps the full error for GetLastError, because only the HRESULT can be returned across the
  // boundary.
  last_error_ = error;
  return error.hresult();
}

VirtualClock& HostedControl::clock() {
  // Only a terminated control outlives its host, and its widgets no longer ask.
  static VirtualClock orphan_clock;
  return host_ ? host_->clock_ : orphan_clock;
}

void HostedControl::DeliverTick(int32_t widget_id) {
  // A tick that arrives after the control has ended is dropped. Unlike a click, a tick leaves the
  // focus where it is.
  if (removed() || terminated_) return;
  HeadlessWidget* timer = WidgetById(widget_id);
  if (timer == nullptr) return;
  HandleEvent(u"tick " + timer->name(), [&](EXCEPINFO* error) {
    return control_->OnWidgetEvent(widget_id, WidgetEvent::kTick, error);
  });
}

}  // namespace control_host
