// HeadlessWidget: the headless host's side of a widget, held in memory. It keeps exactly what
// was set (geometry as Single twips, unsnapped; caption; text) and runs a timer's countdowns on
// the host's virtual clock. The rules of widgets (what each kind offers, validation, when a
// countdown starts) are the site core's; this is only the storage they act on.
#ifndef HEADLESS_HOST_HEADLESS_WIDGET_H_
#define HEADLESS_HOST_HEADLESS_WIDGET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control_host/host_interfaces.h"
#include "headless_host/virtual_clock.h"
#include "site_core/control_site.h"

namespace control_host {

using site_core::AccessKeyOf;
using site_core::WidgetKindName;

// Everything a widget reports, as the host holds it.
struct WidgetState {
  int32_t id = 0;
  WidgetKind kind = WidgetKind::kFrame;
  std::u16string name;
  std::u16string parent;  // the containing frame's name; empty: the control surface
  float left = 0, top = 0, width = 0, height = 0;
  std::u16string caption;  // frames, buttons, labels
  std::u16string text;     // text boxes
  bool enabled = true;
  int32_t tab_index = -1;
  int32_t interval = 0;                 // timers, milliseconds
  std::optional<int64_t> next_tick_ms;  // timers: milliseconds to the next tick, when running
};

class HeadlessWidget final : public site_core::WidgetBackend, private VirtualClock::Timer {
 public:
  HeadlessWidget(site_core::SiteWidget& widget, VirtualClock& clock);
  ~HeadlessWidget() override;
  HeadlessWidget(const HeadlessWidget&) = delete;
  HeadlessWidget& operator=(const HeadlessWidget&) = delete;

  // site_core::WidgetBackend.
  std::u16string Caption() const override { return caption_; }
  void SetCaption(std::u16string_view caption) override { caption_ = caption; }
  std::u16string Text() const override { return text_; }
  void SetText(std::u16string_view text) override { text_ = text; }
  void SetRect(const site_core::Rect& rect) override { rect_ = rect; }
  site_core::Rect GetRect() const override { return rect_; }
  void SetEnabled(bool) override {}  // the site holds the state; nothing is drawn
  void StartCountdown(int32_t interval_ms) override;
  void StopCountdown() override;

  // The user's typing: replaces the text without telling the control.
  void ReplaceTextAsUser(std::u16string text) { text_ = std::move(text); }
  // Milliseconds to the next tick; nullopt when no countdown runs.
  std::optional<int64_t> TimeToNextTick() const;

 private:
  void OnTimerDue() override { widget_.CountdownEnded(); }

  site_core::SiteWidget& widget_;
  VirtualClock* clock_;
  bool running_ = false;
  std::u16string caption_;
  std::u16string text_;
  site_core::Rect rect_;
};

}  // namespace control_host

#endif  // HEADLESS_HOST_HEADLESS_WIDGET_H_
