// The headless host under the conformance suite: its own API plays the user.
#include "automation/registry/registry.h"
#include "headless_host/headless_host.h"
#include "site_core/conformance/host_under_test.h"

namespace site_core::conformance {
namespace {

// Passes each call straight on to the host's control object, which it holds by a shared pointer.
// There is no window and no waiting here: what a call has done on return is up to the host.
class HeadlessProbe final : public ProbeOnHost {
 public:
  explicit HeadlessProbe(std::shared_ptr<control_host::HostedControl> control)
      : control_(std::move(control)) {}
  automation::IDispatch* object() override { return control_->object(); }
  void SetEventHandler(EventHandler handler) override {
    control_->SetEventHandler(std::move(handler));
  }
  control_host::PropertySet Save() override { return control_->Save(); }
  bool changed() override { return control_->changed(); }
  void Resize(float width, float height) override { control_->Resize(width, height); }
  Extent extent() override { return control_->extent(); }
  void Click(std::u16string_view button) override { control_->Click(button); }
  void PressAccessKey(char16_t letter) override { control_->PressAccessKey(letter); }
  void Focus(std::u16string_view widget) override { control_->Focus(widget); }
  std::u16string PressTab() override { return control_->Tab(); }
  // Asks the control to go but keeps the pointer, so the control object itself stays allocated at
  // least until the probe is destroyed.
  void Remove() override { control_->Remove(); }

 private:
  std::shared_ptr<control_host::HostedControl> control_;
};

class HeadlessUnderTest final : public HostUnderTest {
 public:
  explicit HeadlessUnderTest(const std::string& registry_path)
      : host_(automation::Registry(registry_path)) {}
  std::u16string error_source() const override { return control_host::kHostErrorSource; }
  std::unique_ptr<ProbeOnHost> Open(std::u16string name, bool user_mode,
                                    const control_host::PropertySet* stored,
                                    EventHandler handler) override {
    // The handler goes in with the creation and not afterwards, so events fired while the control
    // initialises can already reach it.
    auto control = host_.Create(kProbeProgId, std::move(name), user_mode, std::move(handler));
    // Exactly one of the two calls is made for a control. The pointer decides, so an empty stored
    // set is read as stored and not treated as new.
    if (stored != nullptr) {
      control->ReadProperties(*stored);
    } else {
      control->InitProperties();
    }
    return std::make_unique<HeadlessProbe>(std::move(control));
  }
  // Builds a fresh list on each call, in the order the host keeps its errors. A list taken earlier
  // does not grow when later errors arrive, so a test must ask again.
  std::vector<Report> reports() const override {
    std::vector<Report> reports;
    for (const control_host::HostError& error : host_.errors()) {
      reports.push_back({error.origin, error.number, error.source, error.description});
    }
    return reports;
  }
  // The time is handed to the host and not waited for here.
  void LetTimePass(int milliseconds) override { host_.Advance(milliseconds); }

 private:
  control_host::HeadlessHost host_;
};

}  // namespace

std::unique_ptr<HostUnderTest> MakeHeadlessHost(const std::string& registry_path) {
  return std::make_unique<HeadlessUnderTest>(registry_path);
}

}  // namespace site_core::conformance
