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
using automation::MemberDescription;
using automation::MemberKind;
using automation::ParamDescription;
using automation::Variant;
using control_host::WidgetKind;

namespace dispid {
constexpr automation::DISPID kCaption = 1;
constexpr automation::DISPID kCount = 2;
constexpr automation::DISPID kJournal = 3;
constexpr automation::DISPID kFixedWidth = 4;
constexpr automation::DISPID kWobble = 5;
constexpr automation::DISPID kStartTimer = 6;
constexpr automation::DISPID kStopTimer = 7;
constexpr automation::DISPID kUserMode = 8;
constexpr automation::DISPID kMakeWidget = 9;
constexpr automation::DISPID kMoveWidget = 10;
constexpr automation::DISPID kEnableWidget = 11;
constexpr automation::DISPID kWidgetRect = 12;
constexpr automation::DISPID kSetOwnExtent = 13;
constexpr automation::DISPID kAsked = 1;
constexpr automation::DISPID kTicked = 2;
constexpr automation::DISPID kLived = 3;
}  // namespace dispid

constexpr uint16_t kIn = automation::PARAMFLAG_FIN;
constexpr uint16_t kInOut = automation::PARAMFLAG_FIN | automation::PARAMFLAG_FOUT;

constexpr ParamDescription kStringValue[] = {{"value", automation::VT_BSTR, false, kIn, nullptr}};
constexpr ParamDescription kLongValue[] = {{"value", automation::VT_I4, false, kIn, nullptr}};
constexpr ParamDescription kSingleValue[] = {{"value", automation::VT_R4, false, kIn, nullptr}};
constexpr ParamDescription kBooleanValue[] = {{"value", automation::VT_BOOL, false, kIn, nullptr}};
constexpr ParamDescription kStartTimerParams[] = {
    {"Name", automation::VT_BSTR, false, kIn, nullptr},
    {"Interval", automation::VT_I4, false, kIn, nullptr}};
constexpr ParamDescription kStopTimerParams[] = {
    {"Name", automation::VT_BSTR, false, kIn, nullptr}};
constexpr ParamDescription kMakeWidgetParams[] = {
    {"Kind", automation::VT_I4, false, kIn, nullptr},
    {"Name", automation::VT_BSTR, false, kIn, nullptr},
    {"Parent", automation::VT_BSTR, false, kIn, nullptr},
    {"Left", automation::VT_R4, false, kIn, nullptr},
    {"Top", automation::VT_R4, false, kIn, nullptr},
    {"Width", automation::VT_R4, false, kIn, nullptr},
    {"Height", automation::VT_R4, false, kIn, nullptr},
    {"Caption", automation::VT_BSTR, false, kIn, nullptr},
    {"TabIndex", automation::VT_I4, false, kIn, nullptr}};
constexpr ParamDescription kMoveWidgetParams[] = {
    {"Name", automation::VT_BSTR, false, kIn, nullptr},
    {"Left", automation::VT_R4, false, kIn, nullptr},
    {"Top", automation::VT_R4, false, kIn, nullptr},
    {"Width", automation::VT_R4, false, kIn, nullptr},
    {"Height", automation::VT_R4, false, kIn, nullptr}};
constexpr ParamDescription kEnableWidgetParams[] = {
    {"Name", automation::VT_BSTR, false, kIn, nullptr},
    {"Enabled", automation::VT_BOOL, false, kIn, nullptr}};
constexpr ParamDescription kExtentParams[] = {{"Width", automation::VT_R4, false, kIn, nullptr},
                                              {"Height", automation::VT_R4, false, kIn, nullptr}};

constexpr MemberDescription kMembers[] = {
    {"Caption", dispid::kCaption, MemberKind::kPropertyGet, automation::VT_BSTR, nullptr, nullptr,
     0, 0, nullptr},
    {"Caption", dispid::kCaption, MemberKind::kPropertyPut, automation::VT_BSTR, nullptr,
     kStringValue, 1, 0, nullptr},
    {"Count", dispid::kCount, MemberKind::kPropertyGet, automation::VT_I4, nullptr, nullptr, 0, 0,
     nullptr},
    {"Count", dispid::kCount, MemberKind::kPropertyPut, automation::VT_I4, nullptr, kLongValue, 1,
     0, nullptr},
    {"Journal", dispid::kJournal, MemberKind::kPropertyGet, automation::VT_BSTR, nullptr, nullptr,
     0, 0, nullptr},
    {"FixedWidth", dispid::kFixedWidth, MemberKind::kPropertyGet, automation::VT_R4, nullptr,
     nullptr, 0, 0, nullptr},
    {"FixedWidth", dispid::kFixedWidth, MemberKind::kPropertyPut, automation::VT_R4, nullptr,
     kSingleValue, 1, 0, nullptr},
    {"Wobble", dispid::kWobble, MemberKind::kPropertyGet, automation::VT_BOOL, nullptr, nullptr, 0,
     0, nullptr},
    {"Wobble", dispid::kWobble, MemberKind::kPropertyPut, automation::VT_BOOL, nullptr,
     kBooleanValue, 1, 0, nullptr},
    {"StartTimer", dispid::kStartTimer, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kStartTimerParams, 2, 0, nullptr},
    {"StopTimer", dispid::kStopTimer, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kStopTimerParams, 1, 0, nullptr},
    {"UserMode", dispid::kUserMode, MemberKind::kPropertyGet, automation::VT_BOOL, nullptr, nullptr,
     0, 0, nullptr},
    {"MakeWidget", dispid::kMakeWidget, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kMakeWidgetParams, 9, 0, nullptr},
    {"MoveWidget", dispid::kMoveWidget, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kMoveWidgetParams, 5, 0, nullptr},
    {"EnableWidget", dispid::kEnableWidget, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kEnableWidgetParams, 2, 0, nullptr},
    {"WidgetRect", dispid::kWidgetRect, MemberKind::kMethod, automation::VT_BSTR, nullptr,
     kStopTimerParams, 1, 0, nullptr},
    {"SetOwnExtent", dispid::kSetOwnExtent, MemberKind::kMethod, automation::VT_EMPTY, nullptr,
     kExtentParams, 2, 0, nullptr},
};

constexpr ParamDescription kAskedParams[] = {{"Response", automation::VT_I4, true, kInOut, nullptr},
                                             {"Note", automation::VT_BSTR, false, kIn, nullptr}};
constexpr ParamDescription kTickedParams[] = {
    {"TimerName", automation::VT_BSTR, false, kIn, nullptr},
    {"Reschedule", automation::VT_I4, true, kInOut, nullptr}};
constexpr ParamDescription kLivedParams[] = {{"Stage", automation::VT_BSTR, false, kIn, nullptr}};

constexpr MemberDescription kEvents[] = {
    {"Asked", dispid::kAsked, MemberKind::kMethod, automation::VT_EMPTY, nullptr, kAskedParams, 2,
     0, nullptr},
    {"Ticked", dispid::kTicked, MemberKind::kMethod, automation::VT_EMPTY, nullptr, kTickedParams,
     2, 0, nullptr},
    {"Lived", dispid::kLived, MemberKind::kMethod, automation::VT_EMPTY, nullptr, kLivedParams, 1,
     0, nullptr},
};

// clang-format off
constexpr InterfaceDescription kInterface = {
    "_ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x01}},
    automation::TYPEFLAG_FDUAL | automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FOLEAUTOMATION |
        automation::TYPEFLAG_FDISPATCHABLE,
    1, 0, kMembers, sizeof kMembers / sizeof kMembers[0], nullptr};
constexpr InterfaceDescription kEventInterface = {
    "__ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x02}},
    automation::TYPEFLAG_FHIDDEN | automation::TYPEFLAG_FDISPATCHABLE,
    1, 0, kEvents, sizeof kEvents / sizeof kEvents[0], nullptr};
constexpr ClassDescription kClass = {
    "ctlProbe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x03}},
    automation::TYPEFLAG_FCONTROL, 1, 0, &kInterface, &kEventInterface, 0x20191, 0, nullptr};
constexpr const InterfaceDescription* kInterfaces[] = {&kInterface, &kEventInterface};
constexpr automation::TypeLibraryDescription kTypeLibrary = {
    "Hostprobe", {0x3F1A6C20, 0x5B7D, 0x4C11, {0x8E, 0x21, 0x6A, 0x90, 0x1B, 0x44, 0xD2, 0x04}},
    1, 0, automation::kLocaleEnglishUS, automation::LIBFLAG_FCONTROL, "Hostprobe",
    &kClass, 1, kInterfaces, 2, nullptr, 0};
// clang-format on

class ProbeControl final : public control_host::UserControl {
 public:
  ProbeControl() : UserControl(kClass, u"Hostprobe.ctlProbe") {}

 protected:
  Variant InvokeMember(const MemberDescription& member, std::span<Variant> args) override {
    bool get = member.kind == MemberKind::kPropertyGet;
    switch (member.dispid) {
      case dispid::kCaption:
        if (get) return Variant::String(frame_->Caption());
        SetCaption(args[0].ToString());
        return Variant();
      case dispid::kCount:
        if (get) return Variant::Long(count_);
        count_ = args[0].ToLong();
        PropertyChanged(u"Count");
        return Variant();
      case dispid::kJournal:
        return Variant::String(journal_);
      case dispid::kFixedWidth:
        if (get) return Variant::Single(fixed_width_);
        fixed_width_ = args[0].ToSingle();
        return Variant();
      case dispid::kWobble:
        if (get) return Variant::Boolean(wobble_);
        wobble_ = args[0].ToBoolean();
        return Variant();
      case dispid::kStartTimer: {
        control_host::Widget& timer = TimerNamed(args[0].ToString());
        timer.SetInterval(args[1].ToLong());
        timer.SetEnabled(true);
        return Variant();
      }
      case dispid::kStopTimer:
        TimerNamed(args[0].ToString()).SetEnabled(false);
        return Variant();
      case dispid::kUserMode:
        return Variant::Boolean(AmbientUserMode());
      case dispid::kMakeWidget: {
        const std::u16string parent = args[2].ToString();
        control_host::Widget& made =
            AddWidget({.kind = static_cast<WidgetKind>(args[0].ToLong()),
                       .name = args[1].ToString(),
                       .parent = parent.empty() ? nullptr : &WidgetNamed(parent),
                       .left = args[3].ToSingle(),
                       .top = args[4].ToSingle(),
                       .width = args[5].ToSingle(),
                       .height = args[6].ToSingle(),
                       .caption = args[7].ToString(),
                       .tab_index = args[8].ToLong()});
        made_.push_back(&made);
        return Variant();
      }
      case dispid::kMoveWidget:
        WidgetNamed(args[0].ToString())
            .Move(args[1].ToSingle(), args[2].ToSingle(), args[3].ToSingle(), args[4].ToSingle());
        return Variant();
      case dispid::kEnableWidget:
        WidgetNamed(args[0].ToString()).SetEnabled(args[1].ToBoolean());
        return Variant();
      case dispid::kWidgetRect: {
        const control_host::Widget& widget = WidgetNamed(args[0].ToString());
        return Variant::String(Twips(widget.Left()) + u" " + Twips(widget.Top()) + u" " +
                               Twips(widget.Width()) + u" " + Twips(widget.Height()));
      }
      case dispid::kSetOwnExtent:
        SetExtent(args[0].ToSingle(), args[1].ToSingle());
        return Variant();
    }
    throw ComError(automation::error_number::kNoSuchMember);
  }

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
      RaiseEvent(dispid::kAsked, args);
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
    RaiseEvent(dispid::kTicked, args);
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
    RaiseEvent(dispid::kLived, args);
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
