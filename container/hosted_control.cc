/*
 * Runs one component on a form: a toolkit surface holds what is seen, and a site object drives the
 * component and calls back here for its widgets, size, time, event delivery and error reports.
 * Create builds the control, installs the handler and starts it; the destructor cancels queued
 * deliveries, terminates the component and then drops the surface. Position and size live in the
 * surface's whole pixels, and twips are converted on the way in and out. Errors become a dialog,
 * except those from Terminate.
 */
#include "container/hosted_control.h"

#include <QFont>
#include <QString>
#include <cmath>
#include <cstdio>

#include "automation/host/loader.h"
#include "container/component_catalog.h"
#include "container/container_errors.h"
#include "container/event_queue.h"
#include "container/qt_text.h"
#include "container/user_dialogs.h"

namespace container {

using automation::ComError;

HostedControl::HostedControl(const FormControl& record, QWidget* form, const HostServices& services)
    : services_(services), site_(*this, record.name, services.user_mode, kContainerSource) {
  entry_ = services_.catalog->Find(record.prog_id);
  surface_ = new QWidget(form);
  surface_->setObjectName(ToQString(record.name));
  // Controls lay out their widgets in twips for a small dialog font.
  QFont font = surface_->font();
  // Set on the surface because child widgets inherit their parent's font, so those MakeWidget puts
  // here later get it too.
  font.setPointSizeF(8.0);
  surface_->setFont(font);
  surface_->hide();
}

// Construction and start are separate steps so that the handler is in place before the component
// first runs. If Start throws, the finished object is destroyed by its own destructor, which also
// terminates the site and deletes the surface.
std::unique_ptr<HostedControl> HostedControl::Create(const FormControl& record, bool restore,
                                                     QWidget* form, const HostServices& services,
                                                     site_core::EventHandler handler) {
  std::unique_ptr<HostedControl> control(new HostedControl(record, form, services));
  if (handler) control->set_event_handler(std::move(handler));
  control->Start(record, restore);
  return control;
}

// The position is checked first, so a record with a bad one fails before a component is created.
// The surface stays hidden until the last line, and an exception on the way leaves it hidden.
void HostedControl::Start(const FormControl& record, bool restore) {
  MoveTo(record.left, record.top);
  // The surface starts at the record's extent; a control may set its design size while it
  // initialises, and a restored one then stands at the extent its form stored.
  site_.Resize(record.width, record.height);
  automation::ComPtr<automation::IUnknown> object = automation::CreateInstance(
      entry_.prog_id, automation::IID_IUnknown, services_.catalog->registry());
  try {
    class_ = services_.catalog->FindClass(entry_);
  } catch (const ComError&) {
    class_ = nullptr;  // the instance exists, so its own IDispatch still describes it
  }
  if (class_ != nullptr) {
    interface_ = class_->default_interface;
  } else if (auto dispatch = object.As<automation::IDispatch>(automation::IID_IDispatch)) {
    const automation::InterfaceDescription* info = nullptr;
    if (automation::Succeeded(dispatch->GetTypeInfo(0, automation::kLocaleEnglishUS, &info)))
      interface_ = info;
  }
  // The reference moves into the site here, so the query for IDispatch above has to come first.
  site_.Attach(std::move(object), class_);
  if (restore) {
    site_.Resize(record.width, record.height);
    site_.ReadProperties(record.properties);
  } else {
    site_.InitProperties();
  }
  // In user mode a control marked invisible at run time stays hidden; outside user mode it is
  // shown like the others.
  if (!(services_.user_mode && invisible_at_run_time())) surface_->show();
}

// Deliveries still queued under this control are cancelled before anything is torn down. Terminate
// runs while the surface still exists, so the component's last calls find its widgets in place.
HostedControl::~HostedControl() {
  if (services_.events) services_.events->Cancel(this);
  site_.Terminate();
  // The surface takes its widgets with it; the site's widgets find their faces gone.
  delete surface_.data();
}

const automation::InterfaceDescription* HostedControl::source_interface() const {
  return class_ ? class_->default_source : nullptr;
}

// The flag counts when either the class or the catalog entry carries it: class bits without it and
// entry bits with it still give true. With no class, the entry alone decides.
bool HostedControl::invisible_at_run_time() const {
  uint32_t misc = class_ ? class_->misc_status : entry_.misc_status;
  return (misc | entry_.misc_status) & control_host::OLEMISC_INVISIBLEATRUNTIME;
}

// Needs neither the instance nor the class, so MoveTo can name the control in an error before the
// component is created.
std::string HostedControl::DisplayName() const {
  return automation::Utf8FromUtf16(name()) + " (" + entry_.prog_id + ")";
}

// Read back from the surface, so the value is the snapped one. At 15 twips to the pixel, a left of
// 100 falls between pixels 6 and 7 and cannot read back as 100.
float HostedControl::left() const {
  return services_.scale.ToTwips(surface_->x());
}
float HostedControl::top() const {
  return services_.scale.ToTwips(surface_->y());
}
float HostedControl::width() const {
  return services_.scale.ToTwips(surface_->width());
}
float HostedControl::height() const {
  return services_.scale.ToTwips(surface_->height());
}

// The comparisons are negated so that NaN is refused too: NaN <= limit is false, and the negation
// makes it throw. Both coordinates are checked before the move, so a refused call leaves the
// surface where it was.
void HostedControl::MoveTo(float left, float top) {
  // A place the form file cannot hold would make a form that does not open again.
  if (!(std::fabs(left) <= kLargestFormTwips) || !(std::fabs(top) <= kLargestFormTwips))
    throw ContainerError(container_error::kInvalidPropertyValue,
                         "The position of " + DisplayName() + " must be a number of twips from " +
                             "-10000000 to 10000000");
  surface_->move(services_.scale.ToPixels(left), services_.scale.ToPixels(top));
}

// The size goes through the site, unlike the position; the surface itself is resized in
// ApplyExtent.
void HostedControl::ResizeTo(float width, float height) {
  site_.Resize(width, height);
}

FormControl HostedControl::Save() {
  FormControl record;
  record.prog_id = entry_.prog_id;
  record.name = name();
  record.left = left(), record.top = top(), record.width = width(), record.height = height();
  record.properties = site_.Save();
  return record;
}

void HostedControl::set_event_handler(site_core::EventHandler handler) {
  site_.SetEventHandler(std::move(handler));
}

std::u16string HostedControl::current_widget() const {
  const site_core::SiteWidget* widget = site_.current_widget();
  return widget ? widget->name() : std::u16string();
}

// The pointers are borrowed: MakeWidget gave the ownership away, so don't delete them or keep them
// past the site's widgets.
std::vector<HostedWidget*> HostedControl::widgets() const {
  std::vector<HostedWidget*> widgets;
  for (const auto& widget : site_.widgets()) widgets.push_back(&Toolkit(*widget));
  return widgets;
}

HostedWidget* HostedControl::FindWidget(std::u16string_view name) const {
  const site_core::SiteWidget* widget = site_.FindWidget(name);
  return widget ? &Toolkit(*widget) : nullptr;
}

// ---- site_core::SiteBackend.

std::unique_ptr<site_core::WidgetBackend> HostedControl::MakeWidget(
    site_core::SiteWidget& widget, const control_host::WidgetSpec&,
    site_core::WidgetBackend* parent) {
  // The cast relies on every parent having come from MakeWidget. A null parent means the widget
  // sits directly on the surface.
  QWidget* into = parent ? static_cast<HostedWidget*>(parent)->widget() : surface_.data();
  // The gate is passed by address and tested at each click, so one set or cleared later also
  // applies to widgets that already exist.
  return std::make_unique<HostedWidget>(widget, site_, into, services_.scale, &click_gate_);
}

// Returns the extent the surface really took, which may differ from the request after snapping to
// pixels.
site_core::Extent HostedControl::ApplyExtent(site_core::Extent extent) {
  surface_->resize(services_.scale.ToPixels(extent.width), services_.scale.ToPixels(extent.height));
  return site_core::Extent{width(), height()};
}

automation::DATE HostedControl::Now() {
  // Read afresh every time: after the clock is set or the machine wakes, the next call
  // already gives the new time of day.
  return automation::Now(services_.clock);
}

// Passing this as the owner is what lets the destructor cancel whatever is still waiting.
void HostedControl::Deliver(const void* coalesce_key, std::function<void()> deliver) {
  services_.events->Deliver(this, coalesce_key, std::move(deliver));
}

void HostedControl::ReportError(site_core::ErrorOrigin origin, std::u16string_view subject,
                                const ComError& error) {
  if (origin == site_core::ErrorOrigin::kTerminate) {
    // The form is going away, so nobody is left to show a dialog to: the line on standard
    // error is the report.
    std::fprintf(stderr, "%s: an error left Terminate: %s\n", DisplayName().c_str(),
                 FormatError(error).toUtf8().constData());
    return;
  }
  // A filter that returns true has dealt with the error, and no dialog follows. Terminate errors
  // have already returned above and never reach it.
  if (error_filter_ && error_filter_(origin, subject, error)) return;
  // The person reads first what became of their work and what to do; which control, which
  // event, the number and the source follow under the details.
  QString what;
  QString lead;
  switch (origin) {
    case site_core::ErrorOrigin::kClick: {
      what = QStringLiteral("the click on %1").arg(ToQString(subject));
      QString caption;
      // The doubled ampersands are parked as \x01 before the single ones are removed: "Save &&
      // &Close" becomes "Save \x01 Close", then "Save & Close". Removing first would lose both.
      if (HostedWidget* button = FindWidget(subject)) caption = ToQString(button->Caption());
      // "&Update" reads "Update"; "&&" stands for one "&".
      caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
          .remove(QLatin1Char('&'))
          .replace(QLatin1Char('\x01'), QLatin1Char('&'));
      if (caption.isEmpty()) caption = ToQString(subject);
      lead = QStringLiteral(
                 "%1 did not finish, so what it does did not happen. What you typed is still on "
                 "screen: mend what the reason below says, then try %1 again.")
                 .arg(caption);
      break;
    }
    case site_core::ErrorOrigin::kTick:
      what = QStringLiteral("the tick of %1").arg(ToQString(subject));
      lead = QStringLiteral(
          "A timed step of the form did not finish; what you typed is as it was, and the desk "
          "goes on.");
      break;
    case site_core::ErrorOrigin::kHandler:
      what = QStringLiteral("the container's handler of %1").arg(ToQString(subject));
      lead = QStringLiteral(
          "The desk could not finish its part of what you did; what you typed is still on "
          "screen, and the desk goes on.");
      break;
    default:
      what = ToQString(site_core::OriginText(origin, subject));
      lead = QStringLiteral(
          "A control on the form could not finish a step of its own; what you typed is still "
          "on screen, and the desk goes on.");
  }
  // The reason is filled in separately and appended, so a "%1" inside the component's text is not
  // taken for a placeholder.
  const QString reason = ToQString(error.description());
  if (!reason.isEmpty()) lead += QStringLiteral("\n\nThe reason: %1").arg(reason);
  // The namespace is spelled out because this method's own name hides the free function. Both
  // arguments go into one arg() call, so a percent sign in the first is not expanded by the
  // second.
  container::ReportError(
      *services_.dialogs, lead, error,
      QStringLiteral("%1 could not finish %2").arg(QString::fromStdString(DisplayName()), what));
}

void HostedControl::PropertyChanged(std::u16string_view property) {
  if (services_.property_changed) services_.property_changed(*this, property);
}

// Links neighbours from the front: A, B, C gives A-B, then B-C, and each call builds on the one
// before. Starting at 1 makes an empty or single-widget order do nothing.
void HostedControl::TabOrderChanged(std::span<site_core::SiteWidget* const> order) {
  for (size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(Toolkit(*order[i - 1]).widget(), Toolkit(*order[i]).widget());
}

void HostedControl::ExtentChanged() {
  if (services_.extent_changed) services_.extent_changed(*this);
}

}  // namespace container
