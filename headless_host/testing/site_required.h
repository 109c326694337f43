// A check for the tests of every control library: a control's host services exist only while a
// container holds it. Made by the class factory and never placed, or kept by a script after its
// container removed it, the control answers a property that needs its widgets with error 91 and
// its own ProgID as source, never with a crash.
#ifndef HEADLESS_HOST_TESTING_SITE_REQUIRED_H_
#define HEADLESS_HOST_TESTING_SITE_REQUIRED_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "headless_host/headless_host.h"

namespace control_host::testing {

inline void ExpectPropertyNeedsASite(const std::string& library_path, std::string_view class_name,
                                     std::u16string_view prog_id, std::u16string_view property) {
  const auto expect_no_site = [&](automation::IDispatch* object, const char* how) {
    try {
      automation::GetProperty(object, property);
      ADD_FAILURE() << how << ": answered without a site";
    } catch (const automation::ComError& error) {
      EXPECT_EQ(error.number(), automation::error_number::kObjectNotSet) << how;
      EXPECT_EQ(error.source(), prog_id) << how;
    }
  };

  const automation::LoadedLibrary library = automation::LoadedLibrary::Open(library_path);
  const automation::CLSID clsid = library.description().type_library->classes[0].clsid;
  automation::ComPtr<automation::IDispatch> unsited;
  ASSERT_EQ(library.ClassFactory(clsid)->CreateInstance(nullptr, automation::IID_IDispatch,
                                                        unsited.ReceiveVoid()),
            automation::S_OK);
  expect_no_site(unsited.get(), "never placed");
  unsited.Reset();

  HeadlessHost host;
  std::shared_ptr<HostedControl> control =
      host.CreateFromLibrary(library_path, std::string(class_name), u"Kept");
  control->InitProperties();
  const automation::ComPtr<automation::IDispatch> kept(control->object());
  control->Remove();
  expect_no_site(kept.get(), "kept after removal");
}

}  // namespace control_host::testing

#endif  // HEADLESS_HOST_TESTING_SITE_REQUIRED_H_
