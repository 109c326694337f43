// The conformance suite's view of a host: what a container can do to a control and what it can
// see of it, the same calls for every back-end. The suite drives the test control
// Hostprobe.ctlProbe (control_host/testing/probe_control.cc) through this and checks the
// contract; each back-end plays the user its own way (the headless one through its API, the
// desktop one with real mouse and key events on Qt widgets).
#ifndef SITE_CORE_CONFORMANCE_HOST_UNDER_TEST_H_
#define SITE_CORE_CONFORMANCE_HOST_UNDER_TEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com.h"
#include "site_core/control_site.h"
#include "site_core/property_set.h"

namespace site_core::conformance {

inline constexpr char kProbeProgId[] = "Hostprobe.ctlProbe";

// One probe on the host under test.
class ProbeOnHost {
 public:
  virtual ~ProbeOnHost() = default;
  virtual automation::IDispatch* object() = 0;
  virtual void SetEventHandler(EventHandler handler) = 0;
  virtual control_host::PropertySet Save() = 0;
  // A notice came since the control was made or last saved.
  virtual bool changed() = 0;
  // The container sizes the control; throws the host's ComError.
  virtual void Resize(float width, float height) = 0;
  virtual Extent extent() = 0;
  // The user clicks the button; the click (if it reaches the control) has been handled on
  // return.
  virtual void Click(std::u16string_view button) = 0;
  // The user types Alt+`letter`; what it presses has been handled on return.
  virtual void PressAccessKey(char16_t letter) = 0;
  // Puts the focus on `widget`; Tab moves it on and answers the widget that has it then.
  virtual void Focus(std::u16string_view widget) = 0;
  virtual std::u16string PressTab() = 0;
  // The container lets go of the control: Terminate, then release.
  virtual void Remove() = 0;
};

// An error that reached the host: where (as the host words it), number, source, description.
struct Report {
  std::u16string where;
  int32_t number;
  std::u16string source;
  std::u16string description;
};

class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  // The source of the host's own errors.
  virtual std::u16string error_source() const = 0;
  // Makes a probe named `name` (the handler, when given, hears it from its Initialize on),
  // restores `stored` or initialises it as new, and shows it. Throws the host's ComError.
  virtual std::unique_ptr<ProbeOnHost> Open(std::u16string name, bool user_mode,
                                            const control_host::PropertySet* stored,
                                            EventHandler handler) = 0;
  // The errors that reached the host so far, oldest first.
  virtual std::vector<Report> reports() const = 0;
  // Lets `milliseconds` of timer time pass, delivering the ticks that fall due (the desktop
  // host waits that long on its event loop, so a test counts on "at least" and "none").
  virtual void LetTimePass(int milliseconds) = 0;
};

// Both use the registry file `registry_path`, where the probe is registered.
std::unique_ptr<HostUnderTest> MakeHeadlessHost(const std::string& registry_path);
std::unique_ptr<HostUnderTest> MakeDesktopHost(const std::string& registry_path);

}  // namespace site_core::conformance

#endif  // SITE_CORE_CONFORMANCE_HOST_UNDER_TEST_H_
