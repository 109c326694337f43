#include "container/host_widget.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <cmath>

#include "container/container_errors.h"

namespace container {

using automation::HRESULT;
using control_host::WidgetEvent;
using control_host::WidgetKind;

namespace {

QString ToQString(const char16_t* text, uint32_t length) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(length)) : QString();
}

automation::BSTR ToBstr(const QString& text) {
  std::u16string copy = text.toStdU16String();
  return automation::SysAllocString(copy);
}

const char* KindName(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::kFrame:
      return "frame";
    case WidgetKind::kCommandButton:
      return "command button";
    case WidgetKind::kTextBox:
      return "text box";
    case WidgetKind::kLabel:
      return "label";
    case WidgetKind::kTimer:
      return "timer";
  }
  return "widget";
}

void CheckOut(const void* out) {
  if (out == nullptr)
    throw ContainerError(container_error::kInvalidProcedureCall,
                         "A widget property was read into a null pointer");
}

}  // namespace

HostedWidget::HostedWidget(int32_t id, const control_host::WidgetSpec& spec, QWidget* parent,
                           const TwipsScale& scale, SiteErrors& errors, EventCallback on_event)
    : id_(id),
      kind_(spec.kind),
      name_(spec.name ? spec.name : u""),
      tab_index_(spec.tab_index),
      scale_(scale),
      errors_(errors),
      on_event_(std::move(on_event)) {
  const QString caption = spec.caption ? QString::fromUtf16(spec.caption) : QString();
  const bool enabled = spec.enabled != automation::VARIANT_FALSE;
  switch (kind_) {
    case WidgetKind::kFrame:
      widget_ = new QGroupBox(caption, parent);
      break;
    case WidgetKind::kCommandButton: {
      auto* button = new QPushButton(caption, parent);
      button->setAutoDefault(false);
      QObject::connect(button, &QAbstractButton::clicked, button, [this] {
        if (on_event_) on_event_(*this, WidgetEvent::kClick);
      });
      widget_ = button;
      break;
    }
    case WidgetKind::kTextBox:
      widget_ = new QLineEdit(parent);
      break;
    case WidgetKind::kLabel:
      widget_ = new QLabel(caption, parent);
      break;
    case WidgetKind::kTimer: {
      timer_ = new QTimer(parent);
      timer_->setTimerType(Qt::PreciseTimer);
      QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        ticked_in_countdown_ = countdown_;
        if (on_event_) on_event_(*this, WidgetEvent::kTick);
      });
      break;
    }
    default:
      throw ContainerError(container_error::kInvalidPropertyValue,
                           "Unknown widget kind " + std::to_string(static_cast<int>(spec.kind)) +
                               " for the widget " + automation::Utf8FromUtf16(name_));
  }
  if (widget_) {
    widget_->setObjectName(QString::fromStdU16String(name_));
    widget_->setEnabled(enabled);
    // Only buttons and text boxes take the focus, and only those the control put in its Tab
    // order.
    if (kind_ == WidgetKind::kCommandButton || kind_ == WidgetKind::kTextBox)
      widget_->setFocusPolicy(tab_index_ >= 0 ? Qt::StrongFocus : Qt::NoFocus);
    MoveTo(spec.left, spec.top, spec.width, spec.height);
    widget_->show();
  } else {
    timer_->setObjectName(QString::fromStdU16String(name_));
    MoveTo(spec.left, spec.top, spec.width, spec.height);
    interval_ = spec.interval;
    timer_enabled_ = enabled;
    if (interval_ < 0)
      throw ContainerError(
          container_error::kInvalidPropertyValue,
          "The interval of the timer " + automation::Utf8FromUtf16(name_) + " cannot be negative");
    RestartTimer();
  }
}

HostedWidget::~HostedWidget() {
  on_event_ = nullptr;
  delete widget_.data();
  delete timer_.data();
}

void HostedWidget::Unsupported(const char* what) const {
  throw ContainerError(container_error::kNoSuchMember, std::string("A ") + KindName(kind_) +
                                                           " has no " + what + " (widget " +
                                                           automation::Utf8FromUtf16(name_) + ")");
}

void HostedWidget::MoveTo(float left, float top, float width, float height) {
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) ||
      !std::isfinite(height))
    throw ContainerError(container_error::kInvalidPropertyValue,
                         "The widget " + automation::Utf8FromUtf16(name_) +
                             " was moved to a position that is not a number");
  // A widget takes no negative size: it stays at zero and reports zero back.
  int rect[4] = {scale_.ToPixels(left), scale_.ToPixels(top), std::max(0, scale_.ToPixels(width)),
                 std::max(0, scale_.ToPixels(height))};
  if (widget_) {
    widget_->setGeometry(rect[0], rect[1], rect[2], rect[3]);
  } else {
    std::copy(rect, rect + 4, timer_rect_);
  }
}

HRESULT HostedWidget::GetCaption(automation::BSTR* caption) {
  return errors_.Guard([&] {
    CheckOut(caption);
    switch (kind_) {
      case WidgetKind::kFrame:
        *caption = ToBstr(static_cast<QGroupBox*>(widget_.data())->title());
        break;
      case WidgetKind::kCommandButton:
        *caption = ToBstr(static_cast<QPushButton*>(widget_.data())->text());
        break;
      case WidgetKind::kLabel:
        *caption = ToBstr(static_cast<QLabel*>(widget_.data())->text());
        break;
      default:
        Unsupported("caption");
    }
  });
}

HRESULT HostedWidget::SetCaption(const char16_t* text, uint32_t length) {
  return errors_.Guard([&] {
    const QString caption = ToQString(text, length);
    switch (kind_) {
      case WidgetKind::kFrame:
        static_cast<QGroupBox*>(widget_.data())->setTitle(caption);
        break;
      case WidgetKind::kCommandButton:
        static_cast<QPushButton*>(widget_.data())->setText(caption);
        break;
      case WidgetKind::kLabel:
        static_cast<QLabel*>(widget_.data())->setText(caption);
        break;
      default:
        Unsupported("caption");
    }
  });
}

HRESULT HostedWidget::GetText(automation::BSTR* text) {
  return errors_.Guard([&] {
    CheckOut(text);
    if (kind_ != WidgetKind::kTextBox) Unsupported("text");
    *text = ToBstr(static_cast<QLineEdit*>(widget_.data())->text());
  });
}

HRESULT HostedWidget::SetText(const char16_t* text, uint32_t length) {
  return errors_.Guard([&] {
    if (kind_ != WidgetKind::kTextBox) Unsupported("text");
    static_cast<QLineEdit*>(widget_.data())->setText(ToQString(text, length));
  });
}

HRESULT HostedWidget::Move(float left, float top, float width, float height) {
  return errors_.Guard([&] { MoveTo(left, top, width, height); });
}

HRESULT HostedWidget::GetRect(float* left, float* top, float* width, float* height) {
  return errors_.Guard([&] {
    CheckOut(left), CheckOut(top), CheckOut(width), CheckOut(height);
    int rect[4] = {0, 0, 0, 0};
    if (widget_) {
      const QRect geometry = widget_->geometry();
      rect[0] = geometry.x(), rect[1] = geometry.y();
      rect[2] = geometry.width(), rect[3] = geometry.height();
    } else {
      std::copy(timer_rect_, timer_rect_ + 4, rect);
    }
    *left = scale_.ToTwips(rect[0]);
    *top = scale_.ToTwips(rect[1]);
    *width = scale_.ToTwips(rect[2]);
    *height = scale_.ToTwips(rect[3]);
  });
}

void HostedWidget::RestartTimer() {
  ++countdown_;
  if (timer_enabled_ && interval_ > 0) {
    timer_->start(interval_);  // (re)starts the countdown from now
  } else {
    timer_->stop();
  }
}

HRESULT HostedWidget::SetInterval(int32_t milliseconds) {
  return errors_.Guard([&] {
    if (kind_ != WidgetKind::kTimer) Unsupported("interval");
    if (milliseconds < 0)
      throw ContainerError(container_error::kInvalidPropertyValue,
                           "The interval of the timer " + automation::Utf8FromUtf16(name_) +
                               " cannot be negative (" + std::to_string(milliseconds) + ")");
    interval_ = milliseconds;
    RestartTimer();
  });
}

HRESULT HostedWidget::GetInterval(int32_t* milliseconds) {
  return errors_.Guard([&] {
    CheckOut(milliseconds);
    if (kind_ != WidgetKind::kTimer) Unsupported("interval");
    *milliseconds = interval_;
  });
}

HRESULT HostedWidget::SetEnabled(automation::VARIANT_BOOL enabled) {
  return errors_.Guard([&] {
    if (timer_) {
      const bool was_enabled = timer_enabled_;
      timer_enabled_ = enabled != automation::VARIANT_FALSE;
      // Enabling starts a countdown; a timer that already runs keeps the one it has.
      if (!(was_enabled && timer_enabled_)) RestartTimer();
    } else {
      widget_->setEnabled(enabled != automation::VARIANT_FALSE);
    }
  });
}

HRESULT HostedWidget::GetEnabled(automation::VARIANT_BOOL* enabled) {
  return errors_.Guard([&] {
    CheckOut(enabled);
    const bool on = timer_ ? timer_enabled_ : !widget_->testAttribute(Qt::WA_ForceDisabled);
    *enabled = on ? automation::VARIANT_TRUE : automation::VARIANT_FALSE;
  });
}

}  // namespace container
