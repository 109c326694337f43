// The conformance suite runs inside one application object on Qt's offscreen platform, with the
// probe control registered in a registry file of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "automation/host/loader.h"

namespace site_core::conformance {

// The process id keeps parallel runs apart, and the function's static gives main and the tests the
// same path.
const std::string& ProbeRegistryPath() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("site_conformance_" + std::to_string(::getpid()) + ".registry"))
                                      .string();
  return path;
}

}  // namespace site_core::conformance

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  // Widgets need a living application object, so it is made before any test and outlasts them all.
  QApplication application(argc, argv);
  // Listing the tests returns before the registration, so it leaves no registry file behind.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const std::string& registry = site_core::conformance::ProbeRegistryPath();
  ::setenv("AUTOMATION_REGISTRY", registry.c_str(), 1);
  {
    // Held only for the registration; the tests reach the probe through the registry file.
    automation::LoadedLibrary probe = automation::LoadedLibrary::Open(PROBE_LIBRARY_PATH);
    if (automation::Failed(probe.RegisterServer())) {
      std::fprintf(stderr, "cannot register %s in %s\n", PROBE_LIBRARY_PATH, registry.c_str());
      return 1;
    }
  }
  const int result = RUN_ALL_TESTS();
  // Delivers what the tests left posted while the application still exists.
  QCoreApplication::sendPostedEvents(nullptr, 0);
  QCoreApplication::processEvents();
  std::filesystem::remove(registry);
  std::filesystem::remove(registry + ".lock");
  return result;
}
