#include "container/form_canvas.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "automation/ascii.h"
#include "container/component_catalog.h"
#include "container/container_errors.h"
#include "container/qt_text.h"
#include "container/user_dialogs.h"
#include "site_core/names.h"

namespace container {

namespace {

constexpr int kHandle = 7;  // the resize handle, pixels
constexpr int kMargin = 3;  // the design frame stands this far outside the control

// The part of `widget` that its window shows: its rect clipped by every ancestor's, so by the
// scroll area's viewport too.
QRect ShownPart(const QWidget& widget) {
  QRect shown = widget.rect();
  for (const QWidget* ancestor = widget.parentWidget(); ancestor != nullptr;
       ancestor = ancestor->parentWidget()) {
    shown &= QRect(widget.mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
    if (ancestor->isWindow()) break;
  }
  return shown;
}

// One axis of a scroll: the value that brings [start, end) into a view of `size` at `value`,
// moving as little as it can. A span longer than the view needs only to fill it, and is
// scrolled to its far end (where the handle is) when less than `enough` of it shows.
int ScrollToShow(int value, int size, int start, int end, int enough) {
  if (end - start <= size) {
    if (start < value) return start;
    if (end > value + size) return end - size;
    return value;
  }
  const int overlap = std::min(end, value + size) - std::max(start, value);
  return overlap >= enough ? value : end - size;
}

}  // namespace

// The frame a control wears in design mode. It lies over the control's surface, so the
// control's own widgets never see the designer's mouse.
class DesignFrame final : public QWidget {
 public:
  DesignFrame(FormCanvas& canvas, HostedControl& control, QImage picture)
      : QWidget(&canvas), canvas_(canvas), control_(control), picture_(std::move(picture)) {
    setObjectName(ToQString(control.name()) + QStringLiteral("_design"));
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::SizeAllCursor);
    setMouseTracking(true);
    control.surface()->installEventFilter(this);
    Follow();
    show();
    raise();
  }

  HostedControl& control() const { return control_; }

  void Follow() {
    QRect area = control_.surface()->geometry().adjusted(-kMargin, -kMargin, kMargin, kMargin);
    area.setWidth(std::max(area.width(), 2 * kMargin + kHandle));
    area.setHeight(std::max(area.height(), 2 * kMargin + kHandle));
    setGeometry(area);
    raise();
    update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == control_.surface() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
      Follow();
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool selected = canvas_.selected() == &control_;
    const QRect inner = rect().adjusted(kMargin, kMargin, -kMargin - 1, -kMargin - 1);
    // A control that shows nothing of its own (a timer) is drawn as its toolbox picture.
    if (!picture_.isNull() && control_.invisible_at_run_time()) {
      painter.fillRect(inner, QColor(240, 240, 240));
      QImage scaled = picture_.scaled(std::min(inner.width(), 32), std::min(inner.height(), 30),
                                      Qt::KeepAspectRatio);
      painter.drawImage(inner.center() - QPoint(scaled.width() / 2, scaled.height() / 2), scaled);
    }
    painter.setPen(QPen(selected ? QColor(0, 90, 200) : QColor(150, 150, 150), 1,
                        selected ? Qt::SolidLine : Qt::DotLine));
    painter.drawRect(inner);
    if (selected) painter.fillRect(HandleRect(), QColor(0, 90, 200));
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    canvas_.Select(&control_);
    setFocus();
    resizing_ = HandleRect().contains(event->position().toPoint());
    press_ = event->globalPosition().toPoint();
    start_ = control_.surface()->geometry();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    setCursor(HandleRect().contains(at) || resizing_ ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint delta = event->globalPosition().toPoint() - press_;
    const TwipsScale& scale = canvas_.scale();
    try {
      if (resizing_) {
        control_.ResizeTo(scale.ToTwips(std::max(1, start_.width() + delta.x())),
                          scale.ToTwips(std::max(1, start_.height() + delta.y())));
      } else {
        control_.MoveTo(scale.ToTwips(std::max(0, start_.x() + delta.x())),
                        scale.ToTwips(std::max(0, start_.y() + delta.y())));
      }
    } catch (const automation::ComError&) {
      // Beyond what a form holds: the control stays where the drag last had it.
    }
  }

  void mouseReleaseEvent(QMouseEvent*) override {
    if (control_.surface()->geometry() != start_) emit canvas_.geometryChanged(&control_);
    resizing_ = false;
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Delete) {
      // Removing destroys this frame; let the key event finish first.
      HostedControl* control = &control_;
      FormCanvas* canvas = &canvas_;
      QTimer::singleShot(0, canvas, [canvas, control] { canvas->Remove(control); });
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  // The lower right corner of the part of the frame in view: a control larger than the
  // visible canvas can be resized without scrolling to its corner first. The drag then changes
  // the size by as much as the mouse moves, wherever the corner is.
  QRect HandleRect() const {
    const QRect shown = ShownPart(*this);
    const int right = shown.isEmpty() ? width() : std::min(width(), shown.right() + 1);
    const int bottom = shown.isEmpty() ? height() : std::min(height(), shown.bottom() + 1);
    return QRect(right - kHandle - 1, bottom - kHandle - 1, kHandle, kHandle);
  }

  FormCanvas& canvas_;
  HostedControl& control_;
  QImage picture_;
  bool resizing_ = false;
  QPoint press_;
  QRect start_;
};

FormCanvas::FormCanvas(ComponentCatalog& catalog, UserDialogs& dialogs, QWidget* parent)
    : QWidget(parent), catalog_(catalog), dialogs_(dialogs) {
  setObjectName(QStringLiteral("form"));
  setAutoFillBackground(true);
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &FormCanvas::geometryChanged, this, [this](HostedControl* control) {
    if (!user_mode_ && control != nullptr) GrowToHold(*control);
  });
  WatchParent();
}

void FormCanvas::WatchParent() {
  if (watched_parent_ != nullptr) watched_parent_->removeEventFilter(this);
  watched_parent_ = parentWidget();
  if (watched_parent_ != nullptr) watched_parent_->installEventFilter(this);
}

bool FormCanvas::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      WatchParent();
      break;
    case QEvent::Move:  // scrolled: another part of the form is in view
    case QEvent::Resize:
      FollowView();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool FormCanvas::eventFilter(QObject* watched, QEvent* event) {
  // The view (the scroll area's viewport) grew or shrank over the form.
  if (watched == watched_parent_ && event->type() == QEvent::Resize) FollowView();
  return QWidget::eventFilter(watched, event);
}

void FormCanvas::FollowView() {
  // The selected control's handle stands in the corner of what is in view; draw it there.
  for (DesignFrame* frame : frames_)
    if (&frame->control() == selected_) frame->update();
}

QScrollArea* FormCanvas::ScrollArea() const {
  for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(ancestor)) return area;
  return nullptr;
}

void FormCanvas::RevealSelection() {
  // After the layout the edit asked for (a form grown to hold the control) is done, so that
  // the scroll bars reach as far as the form now does.
  QTimer::singleShot(0, this, [this] {
    QScrollArea* area = ScrollArea();
    if (selected_ == nullptr || area == nullptr || area->widget() != this) return;
    QRect target;
    for (DesignFrame* frame : frames_)
      if (&frame->control() == selected_) target = frame->geometry();
    if (target.isNull()) return;
    const QSize view = area->viewport()->size();
    const int enough = 4 * kHandle;
    QScrollBar* across = area->horizontalScrollBar();
    QScrollBar* down = area->verticalScrollBar();
    across->setValue(
        ScrollToShow(across->value(), view.width(), target.left(), target.right() + 1, enough));
    down->setValue(
        ScrollToShow(down->value(), view.height(), target.top(), target.bottom() + 1, enough));
  });
}

void FormCanvas::GrowToHold(const HostedControl& control) {
  // The margin the designer's grid steps by.
  constexpr float kMargin = 120;
  const float right = control.left() + control.width() + kMargin;
  const float bottom = control.top() + control.height() + kMargin;
  if (right <= design_.width && bottom <= design_.height) return;
  design_.width = std::max<float>(design_.width, right);
  design_.height = std::max<float>(design_.height, bottom);
  setMinimumSize(scale_.ToPixels(design_.width), scale_.ToPixels(design_.height));
}

FormCanvas::~FormCanvas() {
  Clear();
}

HostServices FormCanvas::Services() {
  HostServices services;
  services.catalog = &catalog_;
  services.dialogs = &dialogs_;
  services.events = &events_;
  services.scale = scale_;
  services.clock = clock_;
  services.user_mode = user_mode_;
  services.property_changed = [this](HostedControl& control, std::u16string_view name) {
    emit propertyChanged(&control, ToQString(name));
  };
  services.extent_changed = [this](HostedControl& control) { emit geometryChanged(&control); };
  return services;
}

void FormCanvas::Clear() {
  emit aboutToClear();
  selected_ = nullptr;
  for (DesignFrame* frame : frames_) delete frame;
  frames_.clear();
  for (Placeholder& placeholder : placeholders_) delete placeholder.label;
  placeholders_.clear();
  // Last made, first to go.
  while (!controls_.empty()) controls_.pop_back();
}

void FormCanvas::ApplyFormSize(const FormDocument& form) {
  caption_ = form.caption;
  if (form.width > 0 && form.height > 0)
    setMinimumSize(scale_.ToPixels(form.width), scale_.ToPixels(form.height));
}

HostedControl* FormCanvas::Add(std::unique_ptr<HostedControl> control) {
  HostedControl* added = control.get();
  controls_.push_back(std::move(control));
  // Typing sends no property notice; the form still hears that its stored texts may differ.
  for (const auto& widget : added->widgets())
    if (auto* edit = qobject_cast<QLineEdit*>(widget->widget()))
      connect(edit, &QLineEdit::textEdited, this, &FormCanvas::edited);
  if (!user_mode_)
    frames_.push_back(new DesignFrame(*this, *added, catalog_.ToolboxBitmap(added->entry())));
  return added;
}

void FormCanvas::Start(const FormDocument& form, bool run) {
  design_ = form;
  user_mode_ = run;
  Load(form);
}

std::string FormCanvas::ClassKey(std::string_view prog_id) {
  return automation::AsciiLowered(prog_id);
}

void FormCanvas::MarkReported(std::string_view prog_id) {
  reported_classes_.insert(ClassKey(prog_id));
}

void FormCanvas::Load(const FormDocument& form) {
  Clear();
  ApplyFormSize(form);
  const HostServices services = Services();
  for (const FormControl& record : form.controls) {
    try {
      Add(HostedControl::Create(record, /*restore=*/true, this, services));
    } catch (const automation::ComError& error) {
      std::string library;
      if (auto entry = catalog_.registry().Find(record.prog_id)) library = entry->library_path;
      const QString context =
          QStringLiteral(
              "The control \"%2\" (%1) could not be loaded%3; it is kept in the "
              "form as it was, so saving loses nothing")
              .arg(QString::fromStdString(record.prog_id), ToQString(record.name),
                   library.empty()
                       ? QString()
                       : QStringLiteral(" from %1").arg(QString::fromStdString(library)));
      // One dialog for one fault: a class already reported (at start, or by an earlier load of
      // this form) is only written to standard error again.
      if (reported_classes_.insert(ClassKey(record.prog_id)).second) {
        ReportError(dialogs_, context, error);
      } else {
        std::fprintf(stderr, "%s: %s\n", context.toUtf8().constData(),
                     FormatError(error).toUtf8().constData());
      }
      auto* label =
          new QLabel(QStringLiteral("%1\n(not loaded)").arg(ToQString(record.name)), this);
      label->setObjectName(ToQString(record.name));
      label->setAlignment(Qt::AlignCenter);
      label->setFrameShape(QFrame::Box);
      label->setGeometry(scale_.ToPixels(record.left), scale_.ToPixels(record.top),
                         std::max(40, scale_.ToPixels(record.width)),
                         std::max(30, scale_.ToPixels(record.height)));
      label->show();
      placeholders_.push_back({record, label});
    }
  }
  update();
  emit formLoaded();
}

FormDocument FormCanvas::Save() {
  FormDocument form;
  form.caption = caption_.empty() ? design_.caption : caption_;
  form.width = design_.width;
  form.height = design_.height;
  for (const auto& control : controls_) form.controls.push_back(control->Save());
  for (const Placeholder& placeholder : placeholders_) form.controls.push_back(placeholder.record);
  return form;
}

void FormCanvas::SetUserMode(bool run) {
  if (run == user_mode_) return;
  // Never end the instances under a handler that is still running (a dialog's loop inside a
  // click): switch once it has returned.
  if (events_.busy()) {
    QTimer::singleShot(0, this, [this, run] { SetUserMode(run); });
    return;
  }
  emit aboutToSwitchMode(run);
  if (run) {
    try {
      design_ = Save();
    } catch (const automation::ComError& error) {
      ReportError(dialogs_, QStringLiteral("The design could not be saved; staying in design mode"),
                  error);
      return;
    }
  }
  user_mode_ = run;
  Load(design_);
}

HostedControl* FormCanvas::Place(const std::string& prog_id, QPoint at) {
  FormControl record;
  record.prog_id = prog_id;
  try {
    automation::RegistryEntry entry = catalog_.Find(prog_id);
    record.prog_id = entry.prog_id;
    record.name = UniqueName(automation::Utf16FromUtf8(entry.class_name));
  } catch (const automation::ComError& error) {
    ReportError(dialogs_,
                QStringLiteral("%1 could not be placed on the form; the reason is under Details.")
                    .arg(QString::fromStdString(prog_id)),
                error);
    return nullptr;
  }
  record.left = scale_.ToTwips(at.x());
  record.top = scale_.ToTwips(at.y());
  // A new control starts at a modest size; its first Resize may set its own.
  record.width = 1440;
  record.height = 960;
  try {
    HostedControl* placed = Add(HostedControl::Create(record, /*restore=*/false, this, Services()));
    // Grow a new control to what its widgets cover, so nothing it drew at its design
    // positions is cut off.
    QRect covered;
    for (const auto& widget : placed->widgets())
      if (widget->widget() && widget->widget()->parentWidget() == placed->surface())
        covered |= widget->widget()->geometry();
    if (covered.right() > 0 && covered.bottom() > 0 &&
        (covered.right() + 1 > placed->surface()->width() ||
         covered.bottom() + 1 > placed->surface()->height()))
      placed->ResizeTo(scale_.ToTwips(std::max(covered.right() + 1, placed->surface()->width())),
                       scale_.ToTwips(std::max(covered.bottom() + 1, placed->surface()->height())));
    GrowToHold(*placed);
    Select(placed);
    RevealSelection();
    emit edited();
    return placed;
  } catch (const automation::ComError& error) {
    ReportError(dialogs_,
                QStringLiteral("%1 could not be placed on the form; the reason is under Details.")
                    .arg(QString::fromStdString(prog_id)),
                error);
    return nullptr;
  }
}

void FormCanvas::Remove(HostedControl* control) {
  auto found = std::find_if(controls_.begin(), controls_.end(),
                            [control](const auto& c) { return c.get() == control; });
  if (found == controls_.end()) return;
  const QString name = ToQString(control->name());
  if (selected_ == control) selected_ = nullptr;
  for (auto frame = frames_.begin(); frame != frames_.end(); ++frame) {
    if (&(*frame)->control() == control) {
      delete *frame;
      frames_.erase(frame);
      break;
    }
  }
  controls_.erase(found);
  emit selectionChanged();
  emit controlRemoved(name);
  emit edited();
}

std::u16string FormCanvas::UniqueName(std::u16string_view base) const {
  for (int n = 1;; ++n) {
    std::u16string candidate = std::u16string(base) + automation::Utf16FromUtf8(std::to_string(n));
    if (FindByName(candidate) == nullptr) {
      bool taken = false;
      for (const Placeholder& p : placeholders_)
        if (control_host::NamesEqual(p.record.name, candidate)) taken = true;
      if (!taken) return candidate;
    }
  }
}

bool FormCanvas::Rename(HostedControl* control, const std::u16string& name) {
  if (name.empty()) return false;
  HostedControl* other = FindByName(name);
  if (other != nullptr && other != control) return false;
  for (const Placeholder& p : placeholders_)
    if (control_host::NamesEqual(p.record.name, name)) return false;
  control->set_name(name);
  control->surface()->setObjectName(ToQString(name));
  emit edited();
  return true;
}

HostedControl* FormCanvas::FindByName(std::u16string_view name) const {
  for (const auto& control : controls_)
    if (control_host::NamesEqual(control->name(), name)) return control.get();
  return nullptr;
}

HostedControl* FormCanvas::FindByProgId(std::string_view prog_id) const {
  for (const auto& control : controls_)
    if (automation::EqualsIgnoringAsciiCase(control->prog_id(), prog_id)) return control.get();
  return nullptr;
}

void FormCanvas::Select(HostedControl* control) {
  if (selected_ == control) return;
  selected_ = control;
  for (DesignFrame* frame : frames_) frame->update();
  emit selectionChanged();
}

void FormCanvas::mousePressEvent(QMouseEvent* event) {
  if (user_mode_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (!armed_prog_id_.empty()) {
    std::string prog_id = std::exchange(armed_prog_id_, std::string());
    Place(prog_id, event->position().toPoint());
    return;
  }
  Select(nullptr);
}

void FormCanvas::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (user_mode_) return;
  // The designer's grid: a dot every 120 twips.
  QPainter painter(this);
  painter.setPen(QColor(170, 170, 170));
  const int step = std::max(4, scale_.ToPixels(120));
  for (int x = 0; x < width(); x += step)
    for (int y = 0; y < height(); y += step) painter.drawPoint(x, y);
}

}  // namespace container
