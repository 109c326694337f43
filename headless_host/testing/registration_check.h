// A check for the tests of every control library: registering the library writes its class into
// the registry file as a control, under its ProgID, with its misc status, the toolbox picture
// 30000 and its type library's major version.
#ifndef HEADLESS_HOST_TESTING_REGISTRATION_CHECK_H_
#define HEADLESS_HOST_TESTING_REGISTRATION_CHECK_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "automation/host/loader.h"
#include "automation/registry/registry.h"

namespace control_host::testing {

struct ExpectedRegistration {
  std::string prog_id;
  std::string class_name;
  uint32_t misc_status;
  uint16_t type_library_major;
};

// Points AUTOMATION_REGISTRY at `registry_path` (it stays set, so that the test can create the
// control by ProgID next), registers the library and checks its entry.
inline void ExpectRegisteredControl(const std::string& library_path,
                                    const std::string& registry_path,
                                    const ExpectedRegistration& expected) {
  ASSERT_EQ(setenv("AUTOMATION_REGISTRY", registry_path.c_str(), 1), 0);
  {
    const automation::LoadedLibrary library = automation::LoadedLibrary::Open(library_path);
    ASSERT_EQ(library.RegisterServer(), automation::S_OK);
  }
  const std::optional<automation::RegistryEntry> entry =
      automation::Registry(registry_path).Find(expected.prog_id);
  ASSERT_TRUE(entry.has_value()) << expected.prog_id;
  EXPECT_EQ(entry->class_name, expected.class_name);
  EXPECT_TRUE(entry->control);
  EXPECT_EQ(entry->misc_status, expected.misc_status);
  EXPECT_EQ(entry->toolbox_bitmap, 30000);
  EXPECT_EQ(entry->type_library_major, expected.type_library_major);
}

}  // namespace control_host::testing

#endif  // HEADLESS_HOST_TESTING_REGISTRATION_CHECK_H_
