#include "container/host_widget.h"

#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcutEvent>
#include <QString>

#include "container/qt_text.h"

namespace container {

using control_host::WidgetKind;

namespace {

// A push button whose access key is the site's to route: Alt+letter presses the first enabled
// button, in creation order, that marks the letter, also when several mark it (the toolkit
// would only move the focus among them then).
class AccessKeyButton final : public QPushButton {
 public:
  AccessKeyButton(site_core::ControlSite& site, QWidget* parent)
      : QPushButton(parent), site_(site) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::Shortcut) return QPushButton::event(event);
    const QKeySequence keys = static_cast<QShortcutEvent*>(event)->key();
    const char16_t letter = keys.isEmpty() ? u'\0' : static_cast<char16_t>(keys[0].key() & 0xFFFF);
    site_core::SiteWidget* target = site_.AccessKeyTarget(letter);
    if (target == nullptr) return true;
    if (auto* button =
            qobject_cast<QPushButton*>(static_cast<HostedWidget&>(target->backend()).widget())) {
      button->setFocus(Qt::ShortcutFocusReason);
      button->animateClick();  // pressed visibly, then clicked
    }
    return true;
  }

 private:
  site_core::ControlSite& site_;
};

}  // namespace

HostedWidget::HostedWidget(site_core::SiteWidget& widget, site_core::ControlSite& site,
                           QWidget* parent, const TwipsScale& scale, const ClickGate* click_gate)
    : widget_(widget), scale_(scale) {
  switch (widget.kind()) {
    case WidgetKind::kFrame:
      face_ = new QGroupBox(parent);
      break;
    case WidgetKind::kCommandButton: {
      auto* button = new AccessKeyButton(site, parent);
      button->setAutoDefault(false);
      QObject::connect(button, &QAbstractButton::clicked, button, [this, button, click_gate] {
        if (click_gate != nullptr && *click_gate) {
          // The gate may ask a question, and the form could go while it is up.
          const QPointer<QAbstractButton> alive(button);
          const std::u16string name = widget_.name();
          if (!(*click_gate)(name) || alive.isNull()) return;
        }
        widget_.Clicked();
      });
      face_ = button;
      break;
    }
    case WidgetKind::kTextBox:
      face_ = new QLineEdit(parent);
      break;
    case WidgetKind::kLabel: {
      // The caption at the top left, where a control's twips layout places it: the address
      // panel's labels reach down over the top of their text boxes, so a caption centred in
      // its label would sit on the box. A label does nothing with the mouse, so a click there
      // reaches the text box beneath it.
      auto* label = new QLabel(parent);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      face_ = label;
      break;
    }
    case WidgetKind::kTimer:
      timer_ = new QTimer(parent);
      timer_->setTimerType(Qt::PreciseTimer);
      timer_->setObjectName(QString::fromStdU16String(widget.name()));
      QObject::connect(timer_, &QTimer::timeout, timer_, [this] { widget_.CountdownEnded(); });
      return;
  }
  face_->setObjectName(QString::fromStdU16String(widget.name()));
  // Only buttons and text boxes take the focus, and only those the control put in its Tab order.
  if (widget.kind() == WidgetKind::kCommandButton || widget.kind() == WidgetKind::kTextBox)
    face_->setFocusPolicy(widget.tab_index() >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  face_->show();
}

HostedWidget::~HostedWidget() {
  delete face_.data();
  delete timer_.data();
}

std::u16string HostedWidget::Caption() const {
  if (auto* frame = qobject_cast<QGroupBox*>(face_.data())) return frame->title().toStdU16String();
  if (auto* button = qobject_cast<QPushButton*>(face_.data()))
    return button->text().toStdU16String();
  if (auto* label = qobject_cast<QLabel*>(face_.data())) return label->text().toStdU16String();
  return std::u16string();
}

void HostedWidget::SetCaption(std::u16string_view caption) {
  if (auto* frame = qobject_cast<QGroupBox*>(face_.data())) frame->setTitle(ToQString(caption));
  if (auto* button = qobject_cast<QPushButton*>(face_.data())) button->setText(ToQString(caption));
  if (auto* label = qobject_cast<QLabel*>(face_.data())) label->setText(ToQString(caption));
}

std::u16string HostedWidget::Text() const {
  auto* box = qobject_cast<QLineEdit*>(face_.data());
  return box ? box->text().toStdU16String() : std::u16string();
}

void HostedWidget::SetText(std::u16string_view text) {
  if (auto* box = qobject_cast<QLineEdit*>(face_.data())) box->setText(ToQString(text));
}

void HostedWidget::SetRect(const site_core::Rect& rect) {
  const QRect pixels(scale_.ToPixels(rect.left), scale_.ToPixels(rect.top),
                     scale_.ToPixels(rect.width), scale_.ToPixels(rect.height));
  if (face_) {
    face_->setGeometry(pixels);
  } else {
    timer_rect_ = pixels;
  }
}

site_core::Rect HostedWidget::GetRect() const {
  const QRect pixels = face_ ? face_->geometry() : timer_rect_;
  return site_core::Rect{scale_.ToTwips(pixels.x()), scale_.ToTwips(pixels.y()),
                         scale_.ToTwips(pixels.width()), scale_.ToTwips(pixels.height())};
}

void HostedWidget::SetEnabled(bool enabled) {
  if (face_) face_->setEnabled(enabled);
}

void HostedWidget::StartCountdown(int32_t interval_ms) {
  if (timer_) timer_->start(interval_ms);  // (re)starts the countdown from now
}

void HostedWidget::StopCountdown() {
  if (timer_) timer_->stop();
}

}  // namespace container
