// Hostprobe.ocx, class ctlProbe: a small control that writes down what its host does to it, so
// that the host's tests can check the order of the lifecycle, the widgets, events with
// by-reference answers, errors leaving its handlers, Resize and timers.
//
//   Caption (String, stored "Caption", default the extender Name): the caption of fraMain; the
//     put sends the notice "Caption".
//   Count (Long, stored "Count", default 0): clicks of cmdOk; the put sends "Count".
//   Journal (String, read-only): what happened, entries separated by ";".
//   FixedWidth (Single): when above 0, Resize sets the width to it.
//   Wobble (Boolean): when True, every Resize widens the control by 15 twips, one pixel at 96
//     dots per inch, so that it never settles on a pixel grid either.
//   StartTimer(Name, Interval), StopTimer(Name): set a timer's interval and enable it; disable it.
//   cmdAsk fires Asked(Response byref Long = 0, Note String = txtNote's text) and writes
//     "Answer <Response>"; cmdFail raises 31013 "Probe failure" without a source; cmdMisuse moves
//     txtNote to a negative size and raises the host's error again from the pending error.
//   UserMode (Boolean, read-only): the ambient UserMode.
//   MakeWidget(Kind, Name, Parent, Left, Top, Width, Height, Caption, TabIndex): asks the host for
//     one more widget (Parent "" is the surface); MoveWidget(Name, Left, Top, Width, Height),
//     EnableWidget(Name, Enabled), WidgetRect(Name) ("left top width height", as the host reports
//     it), SetOwnExtent(Width, Height): the widget and extent calls as the control makes them, a
//     refusal raised to the caller with the host's error.
//   Lived(Stage) is fired with "Initialize" and "Terminate" from inside those handlers.
//   A tick writes "Tick <timer>@<seconds of the day>", then fires Ticked(TimerName,
//     Reschedule byref Long = -2): 0 or more sets that interval, -1 disables the timer, -2
//     changes nothing, and anything lower is passed to the timer as an interval (which fails).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "automation/library_exports.h"
#include "control_host/user_control.h"

namespace probe {

using automation::ClassDescription;
using automation::ComError;
using automation::InterfaceDescription;
using automation::ParamDescription;
using automation::Variant;
using control_host::WidgetKind;

// The events of __ctlProbe, as the control fires them.
enum ProbeEvent : automation::DISPID { kAsked = 1, kTicked = 2, kLived = 3 };

class ProbeControl final : public control_host::UserControl {
 public:
  ProbeControl();
  // The member table of _ctlProbe, which binds each member to its accessor below.
  struct Members;

 protected:
  // ---- The members of _ctlProbe.
  std::u16string Caption() const { return frame_->Caption(); }
  void SetCount(int32_t count) {
    count_ = count;
    PropertyChanged(u"Count");
  }
  void StartTimer(const std::u16string& name, int32_t interval) {
    control_host::Widget& timer = TimerNamed(name);
    timer.SetInterval(interval);
    timer.SetEnabled(true);
  }
  void StopTimer(const std::u16string& name) { TimerNamed(name).SetEnabled(false); }
  bool UserMode() const { return AmbientUserMode(); }
  void MakeWidget(int32_t kind, const std::u16string& name, const std::u16string& parent,
                  float left, float top, float width, float height, const std::u16string& caption,
                  int32_t tab_index) {
    control_host::Widget& made =
        AddWidget({.kind = static_cast<WidgetKind>(kind),
                   .name = name,
                   .parent = parent.empty() ? nullptr : &WidgetNamed(parent),
                   .left = left,
                   .top = top,
                   .width = width,
                   .height = height,
                   .caption = caption,
                   .tab_index = tab_index});
    made_.push_back(&made);
  }
  void MoveWidget(const std::u16string& name, float left, float top, float width, float height) {
    WidgetNamed(name).Move(left, top, width, height);
  }
  void EnableWidget(const std::u16string& name, bool enabled) {
    WidgetNamed(name).SetEnabled(enabled);
  }
  std::u16string WidgetRect(const std::u16string& name) {
    const control_host::Widget& widget = WidgetNamed(name);
    return Twips(widget.Left()) + u" " + Twips(widget.Top()) + u" " + Twips(widget.Width()) + u" " +
           Twips(widget.Height());
  }
  void SetOwnExtent(float width, float height) { SetExtent(width, height); }

  void OnInitialize() override {
    Note(u"Initialize");
    Lived(u"Initialize");
    SetExtent(4000, 2000);  // the design size
    frame_ = &AddWidget({.kind = WidgetKind::kFrame,
                         .name = u"fraMain",
                         .left = 0,
                         .top = 0,
                         .width = 4000,
                         .height = 2000,
                         .caption = u"Probe",
                         .tab_index = 0});
    ok_ = &AddWidget({.kind = WidgetKind::kCommandButton,
                      .name = u"cmdOk",
                      .parent = frame_,
                      .left = 120,
                      .top = 240,
                      .width = 975,
                      .height = 375,
                      .caption = u"&Ok",
                      .tab_index = 3});
    ask_ = &AddWidget({.kind = WidgetKind::kCommandButton,
                       .name = u"cmdAsk",
                       .parent = frame_,
                       .left = 1200,
                       .top = 240,
                       .width = 975,
                       .height = 375,
                       .caption = u"&Ask",
                       .tab_index = 1});
    fail_ = &AddWidget({.kind = WidgetKind::kCommandButton,
                        .name = u"cmdFail",
                        .parent = frame_,
                        .left = 2400,
                        .top = 240,
                        .width = 975,
                        .height = 375,
                        .caption = u"&Fail",
                        .tab_index = 2});
    misuse_ = &AddWidget({.kind = WidgetKind::kCommandButton,
                          .name = u"cmdMisuse",
                          .parent = frame_,
                          .left = 120,
                          .top = 960,
                          .width = 975,
                          .height = 375,
                          .caption = u"Mis&use",
                          .tab_index = -1});
    note_ = &AddWidget({.kind = WidgetKind::kTextBox,
                        .name = u"txtNote",
                        .left = 1200,
                        .top = 960,
                        .width = 2175,
                        .height = 375,
                        .tab_index = 0});
    AddWidget({.kind = WidgetKind::kLabel,
               .name = u"lblNote",
               .left = 1200,
               .top = 720,
               .width = 2175,
               .height = 255,
               .caption = u"&Note",
               .tab_index = 4});
    timers_[0] = &AddWidget({.kind = WidgetKind::kTimer, .name = u"tmrA", .interval = 0});
    timers_[1] = &AddWidget({.kind = WidgetKind::kTimer, .name = u"tmrB", .interval = 0});
    made_ = {frame_, ok_, ask_, fail_, misuse_, note_, timers_[0], timers_[1]};
  }

  void OnInitProperties() override {
    Note(u"InitProperties");
    SetCaption(ExtenderName());
  }

  void OnReadProperties(control_host::PropertyBag& bag) override {
    Note(u"ReadProperties");
    frame_->SetCaption(bag.ReadProperty(u"Caption", Variant::String(ExtenderName())).ToString());
    count_ = bag.ReadProperty(u"Count", Variant::Long(0)).ToLong();
  }

  void OnWriteProperties(control_host::PropertyBag& bag) override {
    Note(u"WriteProperties");
    bag.WriteProperty(u"Caption", Variant::String(frame_->Caption()),
                      Variant::String(ExtenderName()));
    bag.WriteProperty(u"Count", Variant::Long(count_), Variant::Long(0));
  }

  void OnResize() override {
    Note(u"Resize " + Number(Width()) + u"x" + Number(Height()));
    if (wobble_) {
      SetWidth(Width() + 15);
    } else if (fixed_width_ > 0 && Width() != fixed_width_) {
      SetWidth(fixed_width_);
    }
  }

  void OnClick(control_host::Widget& widget) override {
    Note(u"Click " + widget.name());
    if (&widget == ok_) {
      ++count_;
    } else if (&widget == ask_) {
      Variant args[] = {Variant::Long(0), Variant::String(note_->Text())};
      RaiseEvent(kAsked, args);
      Note(u"Answer " + Number(static_cast<double>(args[0].ToLong())));
    } else if (&widget == fail_) {
      Raise(31013, std::nullopt, u"Probe failure");
    } else if (&widget == misuse_) {
      try {
        note_->Move(0, 0, -1, -1);
      } catch (const ComError& pending) {
        Raise(pending.number(), std::nullopt, std::nullopt, &pending);
      }
    }
  }

  void OnTick(control_host::Widget& widget) override {
    automation::DATE now = HostClock().Now();
    double seconds = std::round((now - std::floor(now)) * 86400.0);
    Note(u"Tick " + widget.name() + u"@" + Number(seconds));
    Variant args[] = {Variant::String(widget.name()), Variant::Long(-2)};
    RaiseEvent(kTicked, args);
    int32_t reschedule = args[1].ToLong();
    if (reschedule >= 0 || reschedule <= -3) {
      widget.SetInterval(reschedule);  // below -2: the host refuses, and the tick fails
    } else if (reschedule == -1) {
      widget.SetEnabled(false);
    }
  }

  void OnTerminate() override {
    Note(u"Terminate");
    Lived(u"Terminate");
  }

 private:
  static std::u16string Twips(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::u16string(text, text + std::strlen(text));
  }

  static std::u16string Number(double value) {
    std::string text = std::to_string(static_cast<long long>(value));
    return std::u16string(text.begin(), text.end());
  }

  void Note(const std::u16string& entry) {
    if (!journal_.empty()) journal_ += u";";
    journal_ += entry;
  }

  void SetCaption(const std::u16string& caption) {
    frame_->SetCaption(caption);
    PropertyChanged(u"Caption");
  }

  void Lived(std::u16string_view stage) {
    Variant args[] = {Variant::String(std::u16string(stage))};
    RaiseEvent(kLived, args);
  }

  control_host::Widget& WidgetNamed(const std::u16string& name) {
    for (control_host::Widget* widget : made_) {
      if (widget->name() == name) return *widget;
    }
    throw ComError(automation::error_number::kInvalidPropertyValue, u"Hostprobe.ctlProbe",
                   u"No widget is named " + name + u".");
  }

  control_host::Widget& TimerNamed(const std::u16string& name) {
    for (control_host::Widget* timer : timers_) {
      if (timer->name() == name) return *timer;
    }
    throw ComError(automation::error_number::kInvalidPropertyValue, u"Hostprobe.ctlProbe",
                   u"No timer is named " + name + u".");
  }

  control_host::Widget* frame_ = nullptr;
  control_host::Widget* ok_ = nullptr;
  control_host::Widget* ask_ = nullptr;
  control_host::Widget* fail_ = nullptr;
  control_host::Widget* misuse_ = nullptr;
  control_host::Widget* note_ = nullptr;
  control_host::Widget* timers_[2] = {nullptr, nullptr};
  std::vector<control_host::Widget*> made_;  // every widget, in the order it was made
  std::u16string journal_;
  int32_t count_ = 0;
  float fixed_width_ = 0;
  bool wobble_ = false;
};

constexpr ParamDescription TextParam(const char* name) {
  return {.name = name, .type = automation::VT_BSTR};
}
constexpr ParamDescription TwipsParam(const char* name) {
  return {.name = name, .type = automation::VT_R4};
}

// Every put names its value "value".
struct ProbeControl::Members {
  using C = ProbeControl;
  using M = automation::Members<C>;
  static constexpr auto kRows = automation::MemberRows(
      M::Property<automation::VT_BSTR>("Caption", 1)
          .Get<&C::Caption>()
          .Put<&C::SetCaption>("value"),
      M::Property<automation::VT_I4>("Count", 2).Get<&C::count_>().Put<&C::SetCount>("value"),
      M::Property<automation::VT_BSTR>("Journal", 3).Get<&C::journal_>(),
      M::Property<automation::VT_R4>("FixedWidth", 4)
          .Get<&C::fixed_width_>()
          .Put<&C::fixed_width_>("value"),
      M::Property<automation::VT_BOOL>("Wobble", 5).Get<&C::wobble_>().Put<&C::wobble_>("value"),
      M::Method("StartTimer", 6)
          .Param(TextParam("Name"))
          .Param({.name = "Interval", .type = automation::VT_I4})
          .Calls<&C::StartTimer>(),
      M::Method("StopTimer", 7).Param(TextParam("Name")).Calls<&C::StopTimer>(),
      M::Property<automation::VT_BOOL>("UserMode", 8).Get<&C::UserMode>(),
      M::Method("MakeWidget", 9)
          .Param({.name = "Kind", .type = automation::VT_I4})
          .Param(TextParam("Name"))
          .Param(TextParam("Parent"))
          .Param(TwipsParam("Left"))
          .Param(TwipsParam("Top"))
          .Param(TwipsParam("Width"))
          .Param(TwipsParam("Height"))
          .Param(TextParam("Caption"))
          .Param({.name = "TabIndex", .type = automation::VT_I4})
          .Calls<&C::MakeWidget>(),
      M::Method("MoveWidget", 10)
          .Param(TextParam("Name"))
          .Param(TwipsParam("Left"))
          .Param(TwipsParam("Top"))
          .Param(TwipsParam("Width"))
          .Param(TwipsParam("Height"))
          .Calls<&C::MoveWidget>(),
      M::Method("EnableWidget", 11)
          .Param(TextParam("Name"))
          .Param({.name = "Enabled", .type = automation::VT_BOOL})
          .Calls<&C::EnableWidget>(),
      M::Method<automation::VT_BSTR>("WidgetRect", 12)
          .Param(TextParam("Name"))
          .Calls<&C::WidgetRect>(),
      M::Method("SetOwnExtent", 13)
          .Param(TwipsParam("Width"))
          .Param(TwipsParam("Height"))
          .Calls<&C::SetOwnExtent>());
  static constexpr auto kDescribed = automation::Describe(kRows);
};

using Events = automation::Members<void>;
constexpr uint16_t kInOut = automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOUT;
constexpr auto kEventRows = automation::MemberRows(
    Events::Method("Asked", kAsked)
        .Param(
            {.name = "Response", .type = automation::VT_I4, .by_reference = true, .flags = kInOut})
        .Param({.name = "Note", .type = automation::VT_BSTR}),
    Events::Method("Ticked", kTicked)
        .Param({.name = "TimerName", .type = automation::VT_BSTR})
        .Param({.name = "Reschedule",
                .type = automation::VT_I4,
                .by_reference = true,
                .flags = kInOut}),
    Events::Method("Lived", kLived).Param({.name = "Stage", .type = automation::VT_BSTR}));
constexpr auto kEvents = automation::Describe(kEventRows);

// clang-format off
constexpr InterfaceDescription kInterface = ProbeControl::Members::kDescribed.Interface(
    "_ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x01}},
    automation::TYPEFLAG_FDUAL | automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FOLEAUTOMATION |
        automation::TYPEFLAG_FDISPATCHABLE);
constexpr InterfaceDescription kEventInterface = kEvents.Interface(
    "__ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x02}},
    automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FDISPATCHABLE);
constexpr ClassDescription kClass = {
    "ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x03}},
    automation::TYPEFLAG_FCONTROL, 1, 0, &kInterface, &kEventInterface, 0x20191, 0, nullptr};
constexpr const InterfaceDescription* kInterfaces[] = {&kInterface, &kEventInterface};
constexpr automation::TypeLibraryDescription kTypeLibrary = {
    "Hostprobe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x04}},
    1, 0, automation::kLocaleEnglishUS, automation::LIBFLAG_FCONTROL, "Hostprobe",
    &kClass, 1, kInterfaces, 2, nullptr, 0};
// clang-format on

ProbeControl::ProbeControl()
    : UserControl(kClass, u"Hostprobe.ctlProbe", Members::kDescribed.invokers) {}

automation::IUnknown* CreateProbe() {
  return static_cast<automation::IDispatch*>(new ProbeControl());
}

}  // namespace probe

namespace automation {

const ComponentLibrary& ThisComponentLibrary() {
  static const VersionBlock version = StandardVersionBlock("Hostprobe.ocx", "Hostprobe");
  static const LibraryDescription description = {
      kLibraryDescriptionLayout, "Hostprobe.ocx", &probe::kTypeLibrary, nullptr, 0, &version};
  static const ClassEntry classes[] = {{&probe::kClass, &probe::CreateProbe}};
  static const ComponentLibrary library = {&description, classes, 1};
  return library;
}

}  // namespace automation
