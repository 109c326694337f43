/*
 * Carries one control on the headless host, between the site core that runs it and the tests or
 * scripts that drive it. Lifecycle and extent calls go down to site_, and late-bound calls go to
 * the control's object; errors, notices and events come back up from site_ into the host's logs.
 * The user's actions find a widget through the site and act on it, sharing focused_id_, which
 * clicks, typing, Focus and tabbing set and Space reads. Attach has to come before the control is
 * used, and Detach ends it.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "automation/host/client.h"
#include "headless_host/headless_host.h"

namespace control_host {

using headless_host_error::kMisuse;

HostedControl::HostedControl(Token, HeadlessHost& host, std::u16string name, bool user_mode)
    : host_(&host), site_(*this, std::move(name), user_mode, kHostErrorSource) {}

HostedControl::~HostedControl() = default;

void HostedControl::Attach(std::optional<automation::LoadedLibrary> library,
                           automation::ComPtr<automation::IUnknown> object,
                           const automation::ClassDescription& description) {
  // The library is stored before the object is attached, so this control already holds it while
  // site_.Attach runs.
  library_ = std::move(library);
  site_.Attach(std::move(object), &description);
}

void HostedControl::Detach() {
  if (removed()) return;
  site_.Terminate();
  // FocusedWidget asks without CheckLive, so the id is dropped here rather than left naming a
  // widget of the ended control.
  focused_id_ = 0;
}

VirtualClock& HostedControl::clock() {
  // Only a terminated control outlives its host, and its widgets no longer ask.
  static VirtualClock orphan_clock;
  // A widget keeps a pointer to the clock it is given, so the fallback has to be a static, not a
  // temporary.
  return host_ ? host_->clock_ : orphan_clock;
}

// ---- site_core::SiteBackend.

std::unique_ptr<site_core::WidgetBackend> HostedControl::MakeWidget(site_core::SiteWidget& widget,
                                                                    const WidgetSpec&,
                                                                    site_core::WidgetBackend*) {
  // The spec and the parent go unused: the new widget starts with empty texts and receives its
  // values through its setters.
  return std::make_unique<HeadlessWidget>(widget, clock());
}

void HostedControl::ReportError(site_core::ErrorOrigin origin, std::u16string_view subject,
                                const ComError& error) {
  // With no host there is no log to write to, so the report is dropped; the two calls below do the
  // same.
  if (host_) host_->LogError(name(), site_core::OriginText(origin, subject), error);
}

void HostedControl::PropertyChanged(std::u16string_view property) {
  if (host_) host_->LogNotice(name(), std::u16string(property));
}

void HostedControl::EventFired(std::u16string_view event, DISPID dispid,
                               std::span<const Variant> args) {
  if (host_) host_->LogEvent(name(), std::u16string(event), dispid, {args.begin(), args.end()});
}

// ---- Lifecycle.

void HostedControl::InitProperties() {
  site_.InitProperties();
}

void HostedControl::ReadProperties(const PropertySet& set) {
  site_.ReadProperties(set);
}

PropertySet HostedControl::Save() {
  return site_.Save();
}

void HostedControl::Remove() {
  if (removed()) return;
  // Refusing here keeps the control from being terminated under its own running code. Detach makes
  // no such check, so it has to be made before either branch below.
  if (site_.busy()) {
    throw site_.HostError(
        kMisuse,
        u"The control " + name() + u" cannot be removed while one of its own calls is running.");
  }
  if (host_) {
    host_->Remove(*this);
  } else {
    Detach();
  }
}

// ---- Late binding.

Variant HostedControl::Get(std::u16string_view property) {
  site_.CheckLive();
  return automation::GetProperty(object(), property);
}

void HostedControl::Put(std::u16string_view property, const Variant& value) {
  site_.CheckLive();
  automation::PutProperty(object(), property, value);
}

Variant HostedControl::Call(std::u16string_view method, std::span<Variant> args) {
  site_.CheckLive();
  return automation::CallMethod(object(), method, args);
}

// ---- The user.

bool HostedControl::ClickButton(site_core::SiteWidget& button) {
  // A refused click leaves the focus where it was.
  if (!site_.user_mode() || !button.enabled()) return false;
  // The focus moves before the click runs, so the control's handler already finds it on the
  // button, and it stays there even if the click fails.
  focused_id_ = button.id();
  return site_.Click(button);
}

bool HostedControl::Click(std::u16string_view widget) {
  site_.CheckLive();
  site_core::SiteWidget& button = FindWidget(widget, WidgetKind::kCommandButton);
  return ClickButton(button);
}

bool HostedControl::TypeText(std::u16string_view widget, std::u16string_view text) {
  site_.CheckLive();
  site_core::SiteWidget& box = FindWidget(widget, WidgetKind::kTextBox);
  if (!box.enabled()) return false;
  focused_id_ = box.id();
  // The whole text is replaced, not added to: typing "c" into a box holding "ab" leaves "c".
  Memory(box).ReplaceTextAsUser(std::u16string(text));
  return true;
}

bool HostedControl::PressAccessKey(char16_t letter) {
  site_.CheckLive();
  site_core::SiteWidget* button = site_.AccessKeyTarget(letter);
  if (button == nullptr) return false;
  return ClickButton(*button);
}

bool HostedControl::PressSpace() {
  site_.CheckLive();
  site_core::SiteWidget* focused = site_.WidgetById(focused_id_);
  // The focus can rest on a text box, or on a button disabled since it was focused; Space presses
  // neither.
  if (focused == nullptr || focused->kind() != WidgetKind::kCommandButton || !focused->enabled()) {
    return false;
  }
  return ClickButton(*focused);
}

void HostedControl::Focus(std::u16string_view widget) {
  site_.CheckLive();
  site_core::SiteWidget& target = FindWidget(widget, std::nullopt);
  // The check precedes the assignment, so a refusal leaves the old focus in place.
  if (!target.CanTakeFocus()) {
    throw site_.HostError(kMisuse, u"The " + std::u16string(WidgetKindName(target.kind())) + u" " +
                                       target.name() + u" cannot take the focus" +
                                       (target.enabled() ? u"." : u": it is disabled."));
  }
  focused_id_ = target.id();
}

std::u16string HostedControl::FocusedWidget() const {
  site_core::SiteWidget* focused = site_.WidgetById(focused_id_);
  return focused ? focused->name() : std::u16string();
}

std::vector<std::u16string> HostedControl::TabOrder() const {
  std::vector<std::u16string> names;
  for (const site_core::SiteWidget* widget : site_.TabOrder()) names.push_back(widget->name());
  return names;
}

// Only the sign of step counts: any positive value moves one place forward, anything else one
// place back.
std::u16string HostedControl::MoveFocus(int step) {
  site_.CheckLive();
  const std::vector<site_core::SiteWidget*> order = site_.TabOrder();
  // Leaving here also keeps the remainders below from dividing by zero.
  if (order.empty()) return std::u16string();
  auto at = std::find_if(order.begin(), order.end(), [&](const site_core::SiteWidget* widget) {
    return widget->id() == focused_id_;
  });
  size_t next;
  // When the focused widget is not in the order, or nothing has the focus, forward starts at the
  // first widget and backward at the last.
  if (at == order.end()) {
    next = step > 0 ? 0 : order.size() - 1;
  } else {
    size_t position = static_cast<size_t>(at - order.begin());
    // The size is added before 1 is taken away because position is unsigned and would wrap below
    // zero. With three widgets, going back from 0 gives (0 + 3 - 1) % 3 = 2, and going forward
    // from 2 gives 3 % 3 = 0.
    next = step > 0 ? (position + 1) % order.size() : (position + order.size() - 1) % order.size();
  }
  focused_id_ = order[next]->id();
  return order[next]->name();
}

std::u16string HostedControl::Tab() {
  return MoveFocus(1);
}

std::u16string HostedControl::ShiftTab() {
  return MoveFocus(-1);
}

// ---- Widgets.

WidgetState HostedControl::StateOf(const site_core::SiteWidget& widget) {
  WidgetState state;
  state.id = widget.id();
  state.kind = widget.kind();
  state.name = widget.name();
  if (widget.parent() != nullptr) state.parent = widget.parent()->name();
  const site_core::Rect rect = widget.rect();
  state.left = rect.left, state.top = rect.top, state.width = rect.width,
  state.height = rect.height;
  state.caption = widget.caption();
  state.text = widget.text();
  state.enabled = widget.enabled();
  state.tab_index = widget.tab_index();
  state.interval = widget.interval();
  // Only timers are asked; for other kinds, as for a stopped timer, next_tick_ms stays empty.
  if (widget.kind() == WidgetKind::kTimer) state.next_tick_ms = Memory(widget).TimeToNextTick();
  return state;
}

WidgetState HostedControl::Widget(std::u16string_view widget) const {
  site_.CheckLive();
  return StateOf(FindWidget(widget, std::nullopt));
}

std::vector<WidgetState> HostedControl::Widgets() const {
  site_.CheckLive();
  std::vector<WidgetState> states;
  for (const auto& widget : site_.widgets()) states.push_back(StateOf(*widget));
  return states;
}

// ---- The extent.

void HostedControl::Resize(float width, float height) {
  site_.CheckLive();
  site_.Resize(width, height);
}

}  // namespace control_host
