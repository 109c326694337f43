// The desktop container under the conformance suite: real Qt widgets on a shown window, the
// user played with mouse and key events as the window system delivers them.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include "automation/host/client.h"
#include "container/component_catalog.h"
#include "container/container_errors.h"
#include "container/event_queue.h"
#include "container/hosted_control.h"
#include "container/user_dialogs.h"
#include "site_core/conformance/host_under_test.h"

namespace site_core::conformance {
namespace {

// How long an access key's visible press may take before its click arrives.
constexpr int kAccessKeyWaitMs = 1000;

// Keeps what would be shown to the person.
class RecordingDialogs final : public container::UserDialogs {
 public:
  using container::UserDialogs::ShowError;
  // Where the error came from is what the dialog puts under its details, beside the error.
  void ShowError(const QString&, const automation::ComError& error, const QString& where) override {
    // Reports pile up in call order, which gives the suite its oldest-first list. The dialog's
    // first argument is dropped; number, source and description are copied out of the error, so an
    // entry stays valid after the error object is gone.
    reports.push_back(
        {where.toStdU16String(), error.number(), error.source(), error.description()});
  }
  void ShowMessage(const QString&, const QString&) override {}
  // The three questions below are answered at once with the declining choice: no, cancel, and the
  // cancel choice the question itself carries. None of them waits for a person, so a test cannot
  // hang on a dialog.
  bool Confirm(const QString&, const QString&) override { return false; }
  container::SaveChoice AskToSave(const QString&, const QString&) override {
    return container::SaveChoice::kCancel;
  }
  int Ask(const container::Question& question) override { return question.cancel_choice; }
  std::vector<Report> reports;
};

// Plays the user on one control. It owns the control but only borrows the window, so the window
// must outlive the probe.
class DesktopProbe final : public ProbeOnHost {
 public:
  DesktopProbe(std::unique_ptr<container::HostedControl> control, QWidget& window)
      : control_(std::move(control)), window_(window) {}
  automation::IDispatch* object() override { return control_->dispatch(); }
  void SetEventHandler(EventHandler handler) override {
    control_->set_event_handler(std::move(handler));
  }
  control_host::PropertySet Save() override { return control_->Save().properties; }
  bool changed() override { return control_->site().changed(); }
  void Resize(float width, float height) override { control_->ResizeTo(width, height); }
  Extent extent() override { return Extent{control_->width(), control_->height()}; }
  void Click(std::u16string_view button) override {
    QTest::mouseClick(Face(button), Qt::LeftButton);
  }
  void PressAccessKey(char16_t letter) override {
    // The journal is read before the key goes out, because a change in it is the only sign used
    // here that the press reached the control.
    const std::u16string before = Journal();
    // The key goes to the native window rather than to a widget, so Qt looks it up as a shortcut
    // as it would for a typed key.
    QTest::keyClick(window_.windowHandle(), static_cast<Qt::Key>(QChar(letter).toUpper().unicode()),
                    Qt::AltModifier);
    // The button is pressed visibly; its click follows a moment later.
    QElapsedTimer waited;
    // The wait polls in steps of 10 ms while the event loop runs. If nothing answers to the
    // letter, the loop runs out its 1000 ms and returns without an error; the test then sees an
    // unchanged journal.
    waited.start();
    while (Journal() == before && waited.elapsed() < kAccessKeyWaitMs) QTest::qWait(10);
  }
  void Focus(std::u16string_view widget) override { Face(widget)->setFocus(Qt::OtherFocusReason); }
  std::u16string PressTab() override {
    // Tab goes to the widget that has the focus, or to the window when none has. The focus is read
    // again afterwards, because the key may have moved it; an empty name means that nothing holds
    // it.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : &window_, Qt::Key_Tab);
    focused = QApplication::focusWidget();
    return focused ? focused->objectName().toStdU16String() : std::u16string();
  }
  // Destroys the control. The methods that go through control_ must not be called after this.
  void Remove() override { control_.reset(); }

 private:
  // Turns a widget name into the Qt widget behind it. An unknown name and a widget without a Qt
  // face both end in the same error, so callers may use the result unchecked.
  QWidget* Face(std::u16string_view widget) const {
    container::HostedWidget* found = control_->FindWidget(widget);
    if (found == nullptr || found->widget() == nullptr) {
      throw automation::ComError(5, u"conformance", u"no widget " + std::u16string(widget));
    }
    return found->widget();
  }
  std::u16string Journal() const {
    return automation::GetProperty(control_->dispatch(), u"Journal").ToString();
  }

  std::unique_ptr<container::HostedControl> control_;
  QWidget& window_;
};

class DesktopUnderTest final : public HostUnderTest {
 public:
  explicit DesktopUnderTest(const std::string& registry_path)
      : catalog_(automation::Registry(registry_path)) {
    // Key events and focus need an active window, so the constructor shows it and waits. A window
    // that does not become active is only noted on stderr; the tests still run.
    window_.resize(800, 600);
    window_.show();
    QApplication::setActiveWindow(&window_);
    if (!QTest::qWaitForWindowActive(&window_)) std::fprintf(stderr, "window not active\n");
    // These pointers lead to members of this object, so whatever is given the services must be
    // gone before it is.
    services_.catalog = &catalog_;
    services_.dialogs = &dialogs_;
    services_.events = &events_;
    services_.scale = container::TwipsScale(96);
  }
  // The body runs while all members still exist, so events still waiting in Qt's queue are
  // delivered before the window, the dialogs and the event queue go.
  ~DesktopUnderTest() override { QCoreApplication::sendPostedEvents(nullptr, 0); }

  std::u16string error_source() const override { return container::kContainerSource; }
  std::unique_ptr<ProbeOnHost> Open(std::u16string name, bool user_mode,
                                    const control_host::PropertySet* stored,
                                    EventHandler handler) override {
    container::FormControl record;
    record.prog_id = kProbeProgId;
    record.name = std::move(name);
    record.width = 4000;
    record.height = 2000;
    if (stored != nullptr) record.properties = *stored;
    // Each control gets its own copy of the services, so its user mode does not change that of a
    // control opened earlier.
    container::HostServices services = services_;
    services.user_mode = user_mode;
    // The second argument says whether the record carries stored properties. An empty stored set
    // still counts as stored, since the pointer is tested and not the contents.
    auto control = container::HostedControl::Create(record, stored != nullptr, &window_, services,
                                                    std::move(handler));
    return std::make_unique<DesktopProbe>(std::move(control), window_);
  }
  std::vector<Report> reports() const override { return dialogs_.reports; }
  void LetTimePass(int milliseconds) override { QTest::qWait(milliseconds); }

 private:
  container::ComponentCatalog catalog_;
  RecordingDialogs dialogs_;
  container::EventQueue events_;
  container::HostServices services_;
  QWidget window_;
};

}  // namespace

std::unique_ptr<HostUnderTest> MakeDesktopHost(const std::string& registry_path) {
  return std::make_unique<DesktopUnderTest>(registry_path);
}

}  // namespace site_core::conformance
