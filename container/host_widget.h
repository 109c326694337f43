// One widget a control asked its host for, made of a real toolkit widget: a frame is a group
// box with its caption, a command button a push button whose "&" marks its access key
// (Alt+letter clicks it), a text box a line edit, a label a label, and a timer a precise timer
// on the event loop. Geometry is set in twips and read back as the widget reports it.
#ifndef CONTAINER_HOST_WIDGET_H_
#define CONTAINER_HOST_WIDGET_H_

#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "automation/error.h"
#include "container/twips.h"
#include "control_host/host_interfaces.h"

class QWidget;

namespace container {

// Where a widget's failures go: the site keeps the last one for GetLastError.
class SiteErrors {
 public:
  // Runs `body`; a thrown error becomes the returned HRESULT and the last error.
  template <class Body>
  automation::HRESULT Guard(Body&& body) {
    try {
      body();
      return automation::S_OK;
    } catch (const automation::ComError& error) {
      return Record(error);
    } catch (const std::exception& other) {
      return Record(automation::ComError(automation::error_number::kAutomationError, u"",
                                         automation::Utf16FromUtf8(other.what())));
    }
  }
  automation::HRESULT Record(const automation::ComError& error) {
    last_ = error;
    return error.hresult();
  }
  const std::optional<automation::ComError>& last() const { return last_; }

 private:
  std::optional<automation::ComError> last_;
};

class HostedWidget final : public control_host::IHostWidget {
 public:
  using EventCallback = std::function<void(HostedWidget&, control_host::WidgetEvent)>;

  // `parent` is the toolkit widget it goes into (the control surface or a frame); a timer
  // hangs on it too, so it goes when the surface goes.
  HostedWidget(int32_t id, const control_host::WidgetSpec& spec, QWidget* parent,
               const TwipsScale& scale, SiteErrors& errors, EventCallback on_event);
  ~HostedWidget();
  HostedWidget(const HostedWidget&) = delete;
  HostedWidget& operator=(const HostedWidget&) = delete;

  int32_t id() const { return id_; }
  control_host::WidgetKind kind() const { return kind_; }
  const std::u16string& name() const { return name_; }
  int32_t tab_index() const { return tab_index_; }
  QWidget* widget() const { return widget_; }  // null for a timer
  QTimer* timer() const { return timer_; }     // null for the other kinds
  // A tick that had to wait (behind a handler still running) is still due when it is handed
  // over: the timer runs, and its countdown was not started again since the tick came.
  bool TickDue() const {
    return timer_ && timer_enabled_ && interval_ > 0 && ticked_in_countdown_ == countdown_;
  }

  // IHostWidget.
  automation::HRESULT GetCaption(automation::BSTR* caption) override;
  automation::HRESULT SetCaption(const char16_t* text, uint32_t length) override;
  automation::HRESULT GetText(automation::BSTR* text) override;
  automation::HRESULT SetText(const char16_t* text, uint32_t length) override;
  automation::HRESULT Move(float left, float top, float width, float height) override;
  automation::HRESULT GetRect(float* left, float* top, float* width, float* height) override;
  automation::HRESULT SetInterval(int32_t milliseconds) override;
  automation::HRESULT GetInterval(int32_t* milliseconds) override;
  automation::HRESULT SetEnabled(automation::VARIANT_BOOL enabled) override;
  automation::HRESULT GetEnabled(automation::VARIANT_BOOL* enabled) override;

 private:
  [[noreturn]] void Unsupported(const char* what) const;
  void MoveTo(float left, float top, float width, float height);
  void RestartTimer();

  int32_t id_;
  control_host::WidgetKind kind_;
  std::u16string name_;
  int32_t tab_index_;
  TwipsScale scale_;
  SiteErrors& errors_;
  EventCallback on_event_;
  QPointer<QWidget> widget_;
  QPointer<QTimer> timer_;
  // A timer has no face; its rectangle is only remembered, snapped like any other.
  int timer_rect_[4] = {0, 0, 0, 0};
  int32_t interval_ = 0;
  bool timer_enabled_ = true;
  uint64_t countdown_ = 0;                // counts the countdowns started
  uint64_t ticked_in_countdown_ = ~0ull;  // the countdown the last tick ended
};

}  // namespace container

#endif  // CONTAINER_HOST_WIDGET_H_
