// The desktop container's side of one widget, made of a real toolkit widget: a frame is a group
// box with its caption, a command button a push button whose "&" marks its access key
// (Alt+letter presses it), a text box a line edit, a label a label, and a timer a precise timer
// on the event loop. Geometry is set in twips, snapped to the pixel grid and read back as the
// widget reports it. The rules (what each kind offers, validation, countdowns, which button an
// access key reaches) are the site core's; this only draws and counts.
#ifndef CONTAINER_HOST_WIDGET_H_
#define CONTAINER_HOST_WIDGET_H_

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <string>

#include "container/twips.h"
#include "site_core/control_site.h"

class QWidget;

namespace container {

class HostedWidget final : public site_core::WidgetBackend {
 public:
  // `parent` is the toolkit widget it goes into (the control surface or a frame); a timer
  // hangs on it too, so it goes when the surface goes. An access key typed for a button goes to
  // `site`, which picks the button it reaches. A button's click is first offered to
  // `click_gate` (when it holds a function), which may drop it; it outlives the widget.
  using ClickGate = std::function<bool(std::u16string_view button)>;
  HostedWidget(site_core::SiteWidget& widget, site_core::ControlSite& site, QWidget* parent,
               const TwipsScale& scale, const ClickGate* click_gate = nullptr);
  ~HostedWidget() override;
  HostedWidget(const HostedWidget&) = delete;
  HostedWidget& operator=(const HostedWidget&) = delete;

  int32_t id() const { return widget_.id(); }
  control_host::WidgetKind kind() const { return widget_.kind(); }
  const std::u16string& name() const { return widget_.name(); }
  int32_t tab_index() const { return widget_.tab_index(); }
  QWidget* widget() const { return face_; }  // null for a timer
  QTimer* timer() const { return timer_; }   // null for the other kinds
  const site_core::SiteWidget& site_widget() const { return widget_; }

  // site_core::WidgetBackend.
  std::u16string Caption() const override;
  void SetCaption(std::u16string_view caption) override;
  std::u16string Text() const override;
  void SetText(std::u16string_view text) override;
  void SetRect(const site_core::Rect& rect) override;
  site_core::Rect GetRect() const override;
  void SetEnabled(bool enabled) override;
  void StartCountdown(int32_t interval_ms) override;
  void StopCountdown() override;

 private:
  site_core::SiteWidget& widget_;
  TwipsScale scale_;
  QPointer<QWidget> face_;
  QPointer<QTimer> timer_;
  // A timer has no face; its rectangle is only remembered, snapped like any other.
  QRect timer_rect_;
};

}  // namespace container

#endif  // CONTAINER_HOST_WIDGET_H_
