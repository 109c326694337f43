#include "control_host/user_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace control_host {
namespace {

using automation::ComError;
using ::testing::HasSubstr;

// clang-format off
constexpr automation::InterfaceDescription kInterface = {
    "_ctlBare", {0x7D0C1E55, 0x2A4B, 0x4F10, {0x9C, 0x33, 0x10, 0x22, 0x5E, 0x61, 0xA0, 0x01}},
    automation::TYPEFLAG_FDUAL, 1, 0, nullptr, 0, nullptr};
constexpr automation::ClassDescription kClass = {
    "ctlBare", {0x7D0C1E55, 0x2A4B, 0x4F10, {0x9C, 0x33, 0x10, 0x22, 0x5E, 0x61, 0xA0, 0x02}},
    automation::TYPEFLAG_FCONTROL, 1, 0, &kInterface, nullptr, 0, 0, nullptr};
// clang-format on

// A widget that keeps its caption, for the handle tests.
class FakeWidget final : public IHostWidget {
 public:
  std::u16string caption;
  HRESULT GetCaption(BSTR* out) override {
    *out = automation::SysAllocString(caption);
    return automation::S_OK;
  }
  HRESULT SetCaption(const char16_t* text, uint32_t length) override {
    caption.assign(text, length);
    return automation::S_OK;
  }
  HRESULT GetText(BSTR*) override { return automation::E_NOTIMPL; }
  HRESULT SetText(const char16_t*, uint32_t) override { return automation::E_NOTIMPL; }
  HRESULT Move(float, float, float, float) override { return automation::S_OK; }
  HRESULT GetRect(float* left, float* top, float* width, float* height) override {
    *left = *top = *width = *height = 0;
    return automation::S_OK;
  }
  HRESULT SetInterval(int32_t) override { return automation::E_NOTIMPL; }
  HRESULT GetInterval(int32_t*) override { return automation::E_NOTIMPL; }
  HRESULT SetEnabled(VARIANT_BOOL) override { return automation::S_OK; }
  HRESULT GetEnabled(VARIANT_BOOL* enabled) override {
    *enabled = automation::VARIANT_TRUE;
    return automation::S_OK;
  }
};

// A site whose calls can be made to fail, with or without recording why.
class FakeSite final : public IControlSite {
 public:
  std::optional<ComError> fail_with;  // the next calls fail with this, recorded
  bool fail_unrecorded = false;       // the next calls fail with E_FAIL, recording nothing
  std::optional<ComError> recorded;

  HRESULT Outcome() {
    if (fail_unrecorded) return automation::E_FAIL;
    if (fail_with) {
      recorded = fail_with;
      return fail_with->hresult();
    }
    return automation::S_OK;
  }
  HRESULT GetUserMode(VARIANT_BOOL* user_mode) override {
    *user_mode = automation::VARIANT_TRUE;
    return Outcome();
  }
  HRESULT GetExtenderName(BSTR* name) override {
    *name = automation::SysAllocString(u"Bare1");
    return Outcome();
  }
  HRESULT OnPropertyChanged(const char16_t*) override { return Outcome(); }
  HRESULT GetExtent(float* width, float* height) override {
    *width = 100;
    *height = 50;
    return Outcome();
  }
  HRESULT SetWidth(float) override { return Outcome(); }
  HRESULT SetHeight(float) override { return Outcome(); }
  HRESULT SetExtent(float, float) override { return Outcome(); }
  HRESULT GetScaleSize(float* width, float* height) override { return GetExtent(width, height); }
  // The widgets live in the site, as a host's do; the site may go away after Terminate.
  std::vector<std::unique_ptr<FakeWidget>> widgets;
  HRESULT CreateWidget(const WidgetSpec* spec, int32_t* id, IHostWidget** widget) override {
    widgets.push_back(std::make_unique<FakeWidget>());
    if (spec->caption != nullptr) widgets.back()->caption = spec->caption;
    *id = static_cast<int32_t>(widgets.size());
    *widget = widgets.back().get();
    return Outcome();
  }
  HRESULT GetNow(DATE* now) override {
    *now = 46013.5;
    return Outcome();
  }
  HRESULT GetLastError(EXCEPINFO* error) override {
    *error = EXCEPINFO{};
    if (!recorded) return automation::S_FALSE;
    recorded->ToExcepInfo(error);
    return automation::S_OK;
  }
};

class BareControl final : public UserControl {
 public:
  BareControl() : UserControl(kClass, u"Bare.ctlBare") {}
  std::function<void(BareControl&)> on_init_properties;
  std::function<void(BareControl&)> on_initialize;
  using UserControl::AddWidget;
  using UserControl::AmbientUserMode;
  using UserControl::ExtenderName;
  using UserControl::HostClock;
  using UserControl::PropertyChanged;
  using UserControl::Raise;

 protected:
  void OnInitialize() override {
    if (on_initialize) on_initialize(*this);
  }
  void OnInitProperties() override {
    if (on_init_properties) on_init_properties(*this);
  }
};

struct Handle {
  BareControl* control = new BareControl();
  ~Handle() { control->Release(); }
};

ComError ErrorOf(HRESULT hr, EXCEPINFO& info) {
  ComError error = ComError::FromHResult(hr, &info);
  automation::ClearExcepInfo(&info);
  return error;
}

TEST(UserControlTest, AnswersTheControlInterfaceAndSitesOnce) {
  Handle bare;
  void* control = nullptr;
  ASSERT_EQ(bare.control->QueryInterface(IID_IControl, &control), automation::S_OK);
  auto* as_control = static_cast<IControl*>(control);
  FakeSite site, other;
  EXCEPINFO info{};
  ASSERT_EQ(as_control->SetSite(&site, &info), automation::S_OK);
  HRESULT hr = as_control->SetSite(&other, &info);
  EXPECT_TRUE(automation::Failed(hr));
  EXPECT_THAT(automation::Utf8FromUtf16(ErrorOf(hr, info).description()), HasSubstr("sited once"));
  EXPECT_EQ(bare.control->ExtenderName(), u"Bare1");
  as_control->Release();
}

TEST(UserControlTest, HostFailuresAndHandlerErrorsKeepNumberSourceAndDescription) {
  Handle bare;
  FakeSite site;
  EXCEPINFO info{};
  ASSERT_EQ(bare.control->SetSite(&site, &info), automation::S_OK);

  // A failed host call throws what the site recorded for it.
  site.fail_with = ComError(380, u"SomeHost", u"No such size");
  try {
    bare.control->PropertyChanged(u"Caption");
    ADD_FAILURE() << "a failed notice went unnoticed";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 380);
    EXPECT_EQ(error.source(), u"SomeHost");
    EXPECT_EQ(error.description(), u"No such size");
  }
  // A failure the site did not record is not blamed on the earlier one.
  site.fail_with.reset();
  site.fail_unrecorded = true;
  try {
    bare.control->AmbientUserMode();
    ADD_FAILURE() << "a failed ambient went unnoticed";
  } catch (const ComError& error) {
    EXPECT_NE(error.description(), u"No such size");
    EXPECT_NE(error.number(), 380);
  }
  site.fail_unrecorded = false;

  // Raise inside a handler leaves through the boundary intact; omitted parts come from the
  // pending error, else the ProgID and the standard text.
  bare.control->on_init_properties = [](BareControl& control) {
    ComError pending(1234, u"Engine", u"Disk full");
    control.Raise(31013, std::nullopt, std::nullopt, &pending);
  };
  ComError from_pending = ErrorOf(bare.control->InitProperties(&info), info);
  EXPECT_EQ(from_pending.number(), 31013);
  EXPECT_EQ(from_pending.source(), u"Engine");
  EXPECT_EQ(from_pending.description(), u"Disk full");
  bare.control->on_init_properties = [](BareControl& control) { control.Raise(380); };
  ComError defaults = ErrorOf(bare.control->InitProperties(&info), info);
  EXPECT_EQ(defaults.number(), 380);
  EXPECT_EQ(defaults.source(), u"Bare.ctlBare");
  EXPECT_EQ(defaults.description(), automation::StandardErrorText(380));
}

TEST(UserControlTest, WithoutASiteHostServicesFailClearly) {
  Handle bare;
  EXPECT_THROW(bare.control->ExtenderName(), ComError);
  FakeSite site;
  EXCEPINFO info{};
  ASSERT_EQ(bare.control->SetSite(&site, &info), automation::S_OK);
  EXPECT_EQ(bare.control->HostClock().Now(), 46013.5);  // the site's clock
  ASSERT_EQ(bare.control->Terminate(&info), automation::S_OK);
  try {
    bare.control->AmbientUserMode();
    ADD_FAILURE() << "a terminated control reached its site";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), automation::error_number::kObjectNotSet);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr("no site"));
  }
  // Without a site the date services fall back to the system clock.
  EXPECT_GT(bare.control->HostClock().Now(), 46000.0);
}

// A control, or a script holding the control, that kept a widget handle past Terminate gets an
// error from it, never the host's widget, which may be gone by then.
TEST(UserControlTest, AWidgetKeptPastTerminateRaisesInsteadOfReachingTheHost) {
  Handle bare;
  Widget* kept = nullptr;
  bare.control->on_initialize = [&](BareControl& control) {
    WidgetDefinition frame;
    frame.kind = WidgetKind::kFrame;
    frame.name = u"fraBorder";
    frame.caption = u"Design";
    kept = &control.AddWidget(frame);
  };
  EXCEPINFO info{};
  {
    FakeSite site;
    ASSERT_EQ(bare.control->SetSite(&site, &info), automation::S_OK);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Caption(), u"Design");
    ASSERT_EQ(bare.control->Terminate(&info), automation::S_OK);
  }  // the host's widgets are gone with the site
  EXPECT_FALSE(kept->attached());
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [&] { (void)kept->Caption(); }, [&] { kept->SetCaption(u"Later"); },
           [&] { kept->Move(0, 0, 10, 10); }, [&] { (void)kept->Enabled(); }}) {
    try {
      call();
      ADD_FAILURE() << "a detached widget handle reached the host";
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), automation::error_number::kObjectNotSet);
      EXPECT_EQ(error.source(), u"Bare.ctlBare");
      EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr("fraBorder"));
    }
  }
}

// A control whose Initialize fails is not placed: the failure reaches the host intact, and the
// control keeps neither the site nor the widgets it made before failing.
TEST(UserControlTest, AFailedInitializeLetsGoOfTheSite) {
  Handle bare;
  Widget* made = nullptr;
  bare.control->on_initialize = [&](BareControl& control) {
    WidgetDefinition frame;
    frame.kind = WidgetKind::kFrame;
    frame.name = u"fraBorder";
    made = &control.AddWidget(frame);
    control.Raise(380, u"Probe", u"The design does not fit");
  };
  FakeSite site;
  EXCEPINFO info{};
  const ComError failure = ErrorOf(bare.control->SetSite(&site, &info), info);
  EXPECT_EQ(failure.number(), 380);
  EXPECT_EQ(failure.source(), u"Probe");
  EXPECT_EQ(failure.description(), u"The design does not fit");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->attached());
  EXPECT_THROW(bare.control->ExtenderName(), ComError);
}

}  // namespace
}  // namespace control_host
