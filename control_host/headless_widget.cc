/*
 * Keeps a widget's properties in one WidgetState and lets a control read and change them through
 * calls that report failure as an HRESULT. Each such call passes Admit first, then checks its
 * arguments, and only then touches state_, so a refused call changes nothing. Timers have a second
 * path: a change of interval or enabled state starts or stops a countdown on the owner's clock,
 * and when it runs out the owner is given the widget's id. The owner is held by reference and must
 * outlive the widget.
 */
#include "control_host/headless_widget.h"

#include <cmath>
#include <utility>

namespace control_host {

using automation::ComError;
using automation::VARIANT_FALSE;
using automation::VARIANT_TRUE;
using automation::error_number::kInvalidPropertyValue;
using automation::error_number::kNoSuchMember;
using automation::error_number::kObjectNotSet;

namespace {

constexpr char16_t kSource[] = u"HeadlessHost";

bool HasCaption(WidgetKind kind) {
  return kind == WidgetKind::kFrame || kind == WidgetKind::kCommandButton ||
         kind == WidgetKind::kLabel;
}

// The finite test also turns away positive infinity, which the comparison alone would let through.
bool IsValidLength(float value) {
  return std::isfinite(value) && value >= 0;
}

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
  return u"widget";
}

// Scans for the first "&" that is not doubled. In "R&&D &New" the pair at 1 and 2 is skipped as a
// whole, and the "&" at 5 gives 'N'. The letter keeps the case it has in the caption.
std::optional<char16_t> AccessKeyOf(std::u16string_view caption) {
  // Comparing i + 1 with the size, instead of i with size - 1, keeps an empty caption from
  // wrapping the unsigned arithmetic. It also means that a lone "&" at the very end marks no key.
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

HeadlessWidget::HeadlessWidget(WidgetOwner& owner, int32_t id, const WidgetSpec& spec,
                               std::u16string parent)
    : owner_(owner) {
  state_.id = id;
  state_.kind = spec.kind;
  state_.name = spec.name;
  state_.parent = std::move(parent);
  state_.left = spec.left;
  state_.top = spec.top;
  state_.width = spec.width;
  state_.height = spec.height;
  // Only frames, buttons and labels show a caption; a text box starts empty.
  if (HasCaption(spec.kind) && spec.caption != nullptr) state_.caption = spec.caption;
  state_.enabled = spec.enabled != VARIANT_FALSE;
  // Any negative index is stored as -1, so -7 and -1 read back alike.
  state_.tab_index = spec.tab_index < 0 ? -1 : spec.tab_index;
  state_.interval = spec.kind == WidgetKind::kTimer ? spec.interval : 0;
  // Must come last: it decides from the kind, enabled state and interval set above.
  RestartCountdownIfRunnable();
}

HeadlessWidget::~HeadlessWidget() {
  // A terminated owner has stopped its timers already, and its clock may be gone with the host.
  if (!owner_.terminated()) StopTimer();
}

// Termination is tested before the kind, so a call on a terminated widget fails with kObjectNotSet
// even when its kind never had the operation. `operation` is a noun that completes the message
// "has no ...". Both refusals go through the owner's Fail, which records them as the last error.
HRESULT HeadlessWidget::Admit(bool kind_offers_it, std::u16string_view operation) {
  if (owner_.terminated()) {
    return owner_.Fail(
        ComError(kObjectNotSet, kSource,
                 u"The widget " + state_.name + u" is gone: its control was terminated."));
  }
  if (!kind_offers_it) {
    std::u16string description = u"The ";
    description += WidgetKindName(state_.kind);
    description += u" " + state_.name + u" has no ";
    description += operation;
    description += u".";
    return owner_.Fail(ComError(kNoSuchMember, kSource, description));
  }
  return automation::S_OK;
}

HRESULT HeadlessWidget::GetCaption(BSTR* caption) {
  if (HRESULT hr = Admit(HasCaption(state_.kind), u"caption"); automation::Failed(hr)) return hr;
  // A null out pointer is reported by its code alone and does not replace the owner's last error.
  if (caption == nullptr) return automation::E_POINTER;
  *caption = automation::SysAllocString(state_.caption);
  return automation::S_OK;
}

HRESULT HeadlessWidget::SetCaption(const char16_t* text, uint32_t length) {
  if (HRESULT hr = Admit(HasCaption(state_.kind), u"caption"); automation::Failed(hr)) return hr;
  // The length decides where the text ends, so embedded null characters are kept. A null pointer
  // gives an empty caption whatever length comes with it.
  state_.caption.assign(text ? text : u"", text ? length : 0);
  return automation::S_OK;
}

HRESULT HeadlessWidget::GetText(BSTR* text) {
  if (HRESULT hr = Admit(state_.kind == WidgetKind::kTextBox, u"text"); automation::Failed(hr)) {
    return hr;
  }
  if (text == nullptr) return automation::E_POINTER;
  *text = automation::SysAllocString(state_.text);
  return automation::S_OK;
}

HRESULT HeadlessWidget::SetText(const char16_t* text, uint32_t length) {
  if (HRESULT hr = Admit(state_.kind == WidgetKind::kTextBox, u"text"); automation::Failed(hr)) {
    return hr;
  }
  state_.text.assign(text ? text : u"", text ? length : 0);
  return automation::S_OK;
}

HRESULT HeadlessWidget::Move(float left, float top, float width, float height) {
  if (HRESULT hr = Admit(true, u"position"); automation::Failed(hr)) return hr;
  // All four values are checked before any is stored, so a bad height cannot leave a half-moved
  // widget. Left and top need only be finite: Move(-50, 0, 0, 10) is accepted, while a width of -1
  // or a NaN anywhere is refused.
  if (!std::isfinite(left) || !std::isfinite(top) || !IsValidLength(width) ||
      !IsValidLength(height)) {
    return owner_.Fail(ComError(
        kInvalidPropertyValue, kSource,
        u"The " + std::u16string(WidgetKindName(state_.kind)) + u" " + state_.name +
            u" cannot be moved there: a position must be a number and a size a number of 0 or "
            u"more twips."));
  }
  state_.left = left;
  state_.top = top;
  state_.width = width;
  state_.height = height;
  return automation::S_OK;
}

HRESULT HeadlessWidget::GetRect(float* left, float* top, float* width, float* height) {
  if (HRESULT hr = Admit(true, u"position"); automation::Failed(hr)) return hr;
  if (!left || !top || !width || !height) return automation::E_POINTER;
  *left = state_.left;
  *top = state_.top;
  *width = state_.width;
  *height = state_.height;
  return automation::S_OK;
}

HRESULT HeadlessWidget::SetInterval(int32_t milliseconds) {
  if (HRESULT hr = Admit(state_.kind == WidgetKind::kTimer, u"interval"); automation::Failed(hr)) {
    return hr;
  }
  // Zero is allowed: it is stored and leaves the timer enabled but without a countdown.
  if (milliseconds < 0) {
    return owner_.Fail(
        ComError(kInvalidPropertyValue, kSource,
                 u"The interval of the timer " + state_.name + u" cannot be negative."));
  }
  state_.interval = milliseconds;
  // A new interval on an enabled timer starts a new countdown, even when it is the same value.
  RestartCountdownIfRunnable();
  return automation::S_OK;
}

HRESULT HeadlessWidget::GetInterval(int32_t* milliseconds) {
  if (HRESULT hr = Admit(state_.kind == WidgetKind::kTimer, u"interval"); automation::Failed(hr)) {
    return hr;
  }
  if (milliseconds == nullptr) return automation::E_POINTER;
  *milliseconds = state_.interval;
  return automation::S_OK;
}

HRESULT HeadlessWidget::SetEnabled(VARIANT_BOOL enabled) {
  if (HRESULT hr = Admit(true, u"enabled state"); automation::Failed(hr)) return hr;
  bool was_enabled = state_.enabled;
  // Any nonzero value counts as true, and GetEnabled then reports it as VARIANT_TRUE.
  state_.enabled = enabled != VARIANT_FALSE;
  if (state_.kind == WidgetKind::kTimer) {
    // Enabling starts a countdown; enabling a timer that already runs leaves its countdown.
    if (!state_.enabled) {
      owner_.clock().Stop(this);
    } else if (!was_enabled) {
      RestartCountdownIfRunnable();
    }
  }
  return automation::S_OK;
}

HRESULT HeadlessWidget::GetEnabled(VARIANT_BOOL* enabled) {
  if (HRESULT hr = Admit(true, u"enabled state"); automation::Failed(hr)) return hr;
  if (enabled == nullptr) return automation::E_POINTER;
  *enabled = state_.enabled ? VARIANT_TRUE : VARIANT_FALSE;
  return automation::S_OK;
}

// Returns a snapshot. The time to the next tick is asked of the clock at each call, because state_
// itself never holds it.
WidgetState HeadlessWidget::State() const {
  WidgetState state = state_;
  if (state_.kind == WidgetKind::kTimer) state.next_tick_ms = owner_.clock().TimeToNextTick(this);
  return state;
}

bool HeadlessWidget::CanTakeFocus() const {
  return state_.enabled &&
         (state_.kind == WidgetKind::kTextBox || state_.kind == WidgetKind::kCommandButton);
}

// Does not ask whether the owner is terminated, so the caller must know that the clock still
// exists.
void HeadlessWidget::StopTimer() {
  if (state_.kind == WidgetKind::kTimer) owner_.clock().Stop(this);
}

// Passes the id and leaves the choice of what to run to the owner; the interval and enabled state
// are not looked at again here.
void HeadlessWidget::OnTimerDue() {
  owner_.DeliverTick(state_.id);
}

// Brings the clock into line with state_, and is called after the fields are updated. The
// terminated test comes before any use of the clock, which may no longer exist by then.
void HeadlessWidget::RestartCountdownIfRunnable() {
  if (state_.kind != WidgetKind::kTimer || owner_.terminated()) return;
  // Both conditions are needed: an enabled timer with interval 0 is stopped, and so is a disabled
  // one with interval 500. Setting 500 on an enabled timer starts a countdown of 500 milliseconds.
  if (state_.enabled && state_.interval > 0) {
    owner_.clock().Start(this, state_.interval);
  } else {
    owner_.clock().Stop(this);
  }
}

}  // namespace control_host
