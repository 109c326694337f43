#include "container/hosted_control.h"

#include <QFont>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "automation/loader.h"
#include "container/component_catalog.h"
#include "container/container_errors.h"
#include "container/event_queue.h"
#include "container/user_dialogs.h"
#include "control_host/property_set_bag.h"

namespace container {

using automation::ComError;
using automation::EXCEPINFO;
using automation::HRESULT;
using control_host::WidgetEvent;
using control_host::WidgetKind;

namespace {

// The error a failed call into the control came back with.
ComError TakeError(HRESULT hr, EXCEPINFO* info) {
  ComError error = ComError::FromHResult(hr, info);
  automation::ClearExcepInfo(info);
  return error;
}

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A surface takes no negative size, as no widget does.
constexpr int kSmallestSurfacePixels = 0;

}  // namespace

HostedControl::HostedControl(const FormControl& record, QWidget* form, const HostServices& services)
    : services_(services), name_(record.name) {
  entry_ = services_.catalog->Find(record.prog_id);
  surface_ = new QWidget(form);
  surface_->setObjectName(ToQString(name_));
  // Controls lay out their widgets in twips for a small dialog font.
  QFont font = surface_->font();
  font.setPointSizeF(8.0);
  surface_->setFont(font);
  surface_->hide();
  const TwipsScale& scale = services_.scale;
  surface_->setGeometry(scale.ToPixels(record.left), scale.ToPixels(record.top),
                        std::max(kSmallestSurfacePixels, scale.ToPixels(record.width)),
                        std::max(kSmallestSurfacePixels, scale.ToPixels(record.height)));
}

std::unique_ptr<HostedControl> HostedControl::Create(const FormControl& record, bool restore,
                                                     QWidget* form, const HostServices& services) {
  std::unique_ptr<HostedControl> control(new HostedControl(record, form, services));
  control->Start(record, restore);
  return control;
}

void HostedControl::Start(const FormControl& record, bool restore) {
  object_ = automation::CreateInstance(entry_.prog_id, automation::IID_IUnknown,
                                       services_.catalog->registry());
  void* raw = nullptr;
  if (automation::Failed(object_->QueryInterface(control_host::IID_IControl, &raw)) || !raw)
    throw ContainerError(container_error::kNotAControl,
                         "The class " + entry_.prog_id + " (" + entry_.library_path +
                             ") is not a control: it offers no control interface, so it "
                             "cannot be placed on a form");
  control_ = static_cast<control_host::IControl*>(raw);
  dispatch_ = object_.As<automation::IDispatch>(automation::IID_IDispatch);

  try {
    class_ = services_.catalog->FindClass(entry_);
  } catch (const ComError&) {
    class_ = nullptr;  // the instance exists, so its own IDispatch still describes it
  }
  if (class_ != nullptr) {
    interface_ = class_->default_interface;
    events_ = class_->default_source;
  } else if (dispatch_) {
    const automation::InterfaceDescription* info = nullptr;
    if (automation::Succeeded(dispatch_->GetTypeInfo(0, automation::kLocaleEnglishUS, &info)))
      interface_ = info;
  }

  EXCEPINFO info{};
  HRESULT hr = control_->SetSite(this, &info);
  if (automation::Failed(hr)) throw TakeError(hr, &info);
  site_set_ = true;
  ApplyTabOrder();
  // A control may set its design size while it initialises; a restored one stands at the
  // extent its form stored.
  if (restore) SetSurfaceExtent(record.width, record.height);

  if (events_ != nullptr) {
    auto points = object_.As<automation::IConnectionPointContainer>(
        automation::IID_IConnectionPointContainer);
    if (!points ||
        automation::Failed(points->FindConnectionPoint(events_->iid, connection_.Receive())) ||
        !connection_)
      throw ContainerError(container_error::kNotAControl, "The control " + entry_.prog_id +
                                                              " offers no connection point for " +
                                                              "its events " + events_->name);
    sink_ =
        automation::ComPtr<control_host::EventSink>::Adopt(new control_host::EventSink(events_));
    hr = connection_->Advise(static_cast<automation::IDispatch*>(sink_.get()), &cookie_);
    if (automation::Failed(hr)) {
      connection_.Reset();
      throw ContainerError(container_error::kNotAControl,
                           "The control " + entry_.prog_id + " refused the container's event sink");
    }
  }

  if (restore) {
    control_host::PropertySetBag bag(static_cast<const PropertySet&>(record.properties));
    hr = control_->ReadProperties(&bag, &info);
  } else {
    hr = control_->InitProperties(&info);
  }
  if (automation::Failed(hr)) throw TakeError(hr, &info);

  started_ = true;
  NotifyResize();
  if (!(services_.user_mode && invisible_at_run_time())) surface_->show();
}

HostedControl::~HostedControl() {
  *alive_ = false;
  if (services_.events) services_.events->Cancel(this);
  if (connection_) {
    connection_->Unadvise(cookie_);
    connection_.Reset();
  }
  if (sink_) {
    sink_->Disconnect();
    sink_.Reset();
  }
  Terminate();
  dispatch_.Reset();
  if (control_ != nullptr) control_->Release();
  control_ = nullptr;
  object_.Reset();
  widgets_.clear();
  delete surface_.data();
}

void HostedControl::Terminate() {
  if (!site_set_) return;
  site_set_ = false;
  EXCEPINFO info{};
  HRESULT hr = control_->Terminate(&info);
  if (automation::Failed(hr)) {
    // The form is going away, so nobody is left to show a dialog to: the line on standard
    // error is the report.
    ComError error = TakeError(hr, &info);
    std::fprintf(stderr, "%s: %s\n", DisplayName().c_str(),
                 FormatError(error).toUtf8().constData());
  }
}

bool HostedControl::invisible_at_run_time() const {
  uint32_t misc = class_ ? class_->misc_status : entry_.misc_status;
  return (misc | entry_.misc_status) & control_host::OLEMISC_INVISIBLEATRUNTIME;
}

std::string HostedControl::DisplayName() const {
  return automation::Utf8FromUtf16(name_) + " (" + entry_.prog_id + ")";
}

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

void HostedControl::MoveTo(float left, float top) {
  // A place the form file cannot hold would make a form that does not open again.
  if (!(std::fabs(left) <= kLargestFormTwips) || !(std::fabs(top) <= kLargestFormTwips))
    throw ContainerError(container_error::kInvalidPropertyValue,
                         "The position of " + DisplayName() + " must be a number of twips from " +
                             "-10000000 to 10000000");
  surface_->move(services_.scale.ToPixels(left), services_.scale.ToPixels(top));
}

void HostedControl::ResizeTo(float width, float height) {
  SetSurfaceExtent(width, height);
}

void HostedControl::SetSurfaceExtent(float width, float height) {
  if (!(std::fabs(width) <= kLargestFormTwips) || !(std::fabs(height) <= kLargestFormTwips))
    throw ContainerError(
        container_error::kInvalidPropertyValue,
        "The extent of " + DisplayName() + " must be a number of twips up to " + "10000000");
  const QSize before = surface_->size();
  surface_->resize(std::max(kSmallestSurfacePixels, services_.scale.ToPixels(width)),
                   std::max(kSmallestSurfacePixels, services_.scale.ToPixels(height)));
  if (surface_->size() == before) return;
  if (services_.extent_changed) services_.extent_changed(*this);
  NotifyResize();
}

void HostedControl::NotifyResize() {
  // A control whose Resize keeps changing its own extent would recurse without end; a few
  // rounds settle every control that converges.
  constexpr int kDeepestResize = 4;
  if (!started_ || !site_set_ || resize_depth_ >= kDeepestResize) return;
  ++resize_depth_;
  EXCEPINFO info{};
  HRESULT hr = control_->Resize(&info);
  --resize_depth_;
  if (automation::Failed(hr))
    ReportError(
        *services_.dialogs,
        QStringLiteral("%1: an error left Resize").arg(QString::fromStdString(DisplayName())),
        TakeError(hr, &info));
}

FormControl HostedControl::Save() {
  FormControl record;
  record.prog_id = entry_.prog_id;
  record.name = name_;
  record.left = left(), record.top = top(), record.width = width(), record.height = height();
  control_host::PropertySetBag bag(record.properties);
  EXCEPINFO info{};
  HRESULT hr = control_->WriteProperties(&bag, &info);
  if (automation::Failed(hr)) throw TakeError(hr, &info);
  return record;
}

void HostedControl::set_event_handler(control_host::EventSink::Handler handler) {
  if (sink_) sink_->set_handler(std::move(handler));
}

HostedWidget* HostedControl::FindWidget(std::u16string_view name) const {
  for (const auto& widget : widgets_)
    if (widget->name() == name) return widget.get();
  return nullptr;
}

void HostedControl::PostWidgetEvent(HostedWidget& widget, WidgetEvent event) {
  // The designer shows the buttons of a control, it does not press them.
  if (event == WidgetEvent::kClick && !services_.user_mode) return;
  const int32_t id = widget.id();
  std::weak_ptr<bool> alive = alive_;
  const void* coalesce_key = event == WidgetEvent::kTick ? &widget : nullptr;
  services_.events->Deliver(this, coalesce_key, [this, id, event, alive] {
    if (auto flag = alive.lock(); flag && *flag) DeliverWidgetEvent(id, event);
  });
}

void HostedControl::DeliverWidgetEvent(int32_t widget_id, WidgetEvent event) {
  if (!site_set_) return;
  std::u16string widget_name;
  for (const auto& widget : widgets_) {
    if (widget->id() != widget_id) continue;
    // A tick that waited behind another handler is dropped when that handler stopped the
    // timer or started its countdown again: the next tick comes one interval from then.
    if (event == WidgetEvent::kTick && !widget->TickDue()) return;
    widget_name = widget->name();
  }
  current_widget_ = widget_name;
  std::shared_ptr<bool> alive = alive_;
  EXCEPINFO info{};
  HRESULT hr = control_->OnWidgetEvent(widget_id, event, &info);
  if (!*alive) return;
  current_widget_.clear();
  if (automation::Failed(hr)) {
    const QString what = event == WidgetEvent::kClick ? QStringLiteral("the click on")
                                                      : QStringLiteral("the tick of");
    ReportError(*services_.dialogs,
                QStringLiteral("%1: an error left %2 %3")
                    .arg(QString::fromStdString(DisplayName()), what, ToQString(widget_name)),
                TakeError(hr, &info));
  }
}

void HostedControl::ApplyTabOrder() {
  std::vector<HostedWidget*> order;
  for (const auto& widget : widgets_)
    if (widget->widget() && widget->tab_index() >= 0 &&
        widget->widget()->focusPolicy() != Qt::NoFocus)
      order.push_back(widget.get());
  std::stable_sort(order.begin(), order.end(), [](HostedWidget* a, HostedWidget* b) {
    return a->tab_index() < b->tab_index();
  });
  for (size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1]->widget(), order[i]->widget());
}

// ---- IControlSite

HRESULT HostedControl::GetUserMode(automation::VARIANT_BOOL* user_mode) {
  return errors_.Guard([&] {
    if (!user_mode) throw ContainerError(container_error::kInvalidProcedureCall, "null UserMode");
    *user_mode = services_.user_mode ? automation::VARIANT_TRUE : automation::VARIANT_FALSE;
  });
}

HRESULT HostedControl::GetExtenderName(automation::BSTR* name) {
  return errors_.Guard([&] {
    if (!name) throw ContainerError(container_error::kInvalidProcedureCall, "null Name");
    *name = automation::SysAllocString(name_);
  });
}

HRESULT HostedControl::OnPropertyChanged(const char16_t* property_name) {
  return errors_.Guard([&] {
    if (services_.property_changed)
      services_.property_changed(*this, property_name ? property_name : u"");
  });
}

HRESULT HostedControl::GetExtent(float* width_out, float* height_out) {
  return errors_.Guard([&] {
    if (!width_out || !height_out)
      throw ContainerError(container_error::kInvalidProcedureCall, "null extent");
    *width_out = width();
    *height_out = height();
  });
}

HRESULT HostedControl::SetWidth(float new_width) {
  return errors_.Guard([&] { SetSurfaceExtent(new_width, height()); });
}

HRESULT HostedControl::SetHeight(float new_height) {
  return errors_.Guard([&] { SetSurfaceExtent(width(), new_height); });
}

HRESULT HostedControl::SetExtent(float new_width, float new_height) {
  return errors_.Guard([&] { SetSurfaceExtent(new_width, new_height); });
}

HRESULT HostedControl::GetScaleSize(float* scale_width, float* scale_height) {
  // The surface has no border, so the inside measures what the outside does.
  return GetExtent(scale_width, scale_height);
}

HRESULT HostedControl::CreateWidget(const control_host::WidgetSpec* spec, int32_t* widget_id,
                                    control_host::IHostWidget** widget) {
  return errors_.Guard([&] {
    if (!spec || !widget_id || !widget)
      throw ContainerError(container_error::kInvalidProcedureCall,
                           "CreateWidget needs a description and places for the id and widget");
    if (!spec->name)
      throw ContainerError(container_error::kInvalidProcedureCall,
                           "A widget of " + DisplayName() + " has no name");
    QWidget* parent = surface_;
    if (spec->parent != -1) {
      HostedWidget* frame = nullptr;
      for (const auto& candidate : widgets_)
        if (candidate->id() == spec->parent) frame = candidate.get();
      if (!frame || frame->kind() != WidgetKind::kFrame)
        throw ContainerError(container_error::kInvalidProcedureCall,
                             "The widget " + automation::Utf8FromUtf16(spec->name) + " of " +
                                 DisplayName() + " names the parent " +
                                 std::to_string(spec->parent) + ", which is not one of its frames");
      parent = frame->widget();
    }
    const int32_t id = static_cast<int32_t>(widgets_.size()) + 1;
    auto made = std::make_unique<HostedWidget>(
        id, *spec, parent, services_.scale, errors_,
        [this](HostedWidget& source, WidgetEvent event) { PostWidgetEvent(source, event); });
    *widget_id = id;
    *widget = made.get();
    widgets_.push_back(std::move(made));
    ApplyTabOrder();
  });
}

HRESULT HostedControl::GetNow(automation::DATE* now) {
  return errors_.Guard([&] {
    if (!now) throw ContainerError(container_error::kInvalidProcedureCall, "null time");
    // Read afresh every time: after the clock is set or the machine wakes, the next call
    // already gives the new time of day.
    *now = automation::Now(services_.clock);
  });
}

HRESULT HostedControl::GetLastError(EXCEPINFO* error) {
  if (error == nullptr) return automation::E_POINTER;
  std::memset(error, 0, sizeof *error);
  if (!errors_.last()) return automation::S_FALSE;
  errors_.last()->ToExcepInfo(error);
  return automation::S_OK;
}

}  // namespace container
