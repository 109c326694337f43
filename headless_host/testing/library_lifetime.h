// A check for the tests of every component library: whatever a host or a script made from the
// library keeps it loaded, and once the last object is released the library's DllCanUnloadNow
// answers S_OK and the library leaves the process. The check through the loader alone needs
// only the runtime; the one for controls also needs the headless host linked. Run under the leak
// checker, this also shows that unloading strands nothing the library allocated.
#ifndef HEADLESS_HOST_TESTING_LIBRARY_LIFETIME_H_
#define HEADLESS_HOST_TESTING_LIBRARY_LIFETIME_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"
#include "headless_host/headless_host.h"

namespace control_host::testing {

// True while the library file at `path` is mapped into this process.
inline bool LibraryIsMapped(const std::string& path) {
  const std::string canonical = std::filesystem::canonical(path).string();
  void* handle = dlopen(canonical.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Sets AUTOMATION_REGISTRY for its lifetime and puts back what was there.
class ScopedRegistryPath {
 public:
  explicit ScopedRegistryPath(const std::string& path) {
    if (const char* previous = getenv("AUTOMATION_REGISTRY")) saved_ = previous;
    setenv("AUTOMATION_REGISTRY", path.c_str(), 1);
  }
  ~ScopedRegistryPath() {
    if (saved_) {
      setenv("AUTOMATION_REGISTRY", saved_->c_str(), 1);
    } else {
      unsetenv("AUTOMATION_REGISTRY");
    }
  }
  ScopedRegistryPath(const ScopedRegistryPath&) = delete;
  ScopedRegistryPath& operator=(const ScopedRegistryPath&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A registry file of its own, in a temporary directory, holding the classes of one library as
// the library's own DllRegisterServer wrote them.
class OwnRegistry {
 public:
  explicit OwnRegistry(const std::string& library_path)
      : registry_(directory_.File("registry.txt")) {
    // DllRegisterServer finds the registry through the environment.
    const ScopedRegistryPath path_set(registry_.path());
    const automation::LoadedLibrary library = automation::LoadedLibrary::Open(library_path);
    EXPECT_EQ(library.RegisterServer(), automation::S_OK) << library_path;
  }
  const automation::Registry& registry() const { return registry_; }

 private:
  automation::testing::TemporaryDirectory directory_;
  automation::Registry registry_;
};

// Makes `prog_id` through the loader, as a script does, and lets `use_object` drive it: the
// library must stay loaded while the object lives, and once it is released the library must
// allow unloading and the loader must close it.
inline void ExpectLibraryUnloadsAfterLastRelease(
    const std::string& library_path, std::string_view prog_id,
    const std::function<void(automation::IDispatch*)>& use_object) {
  const OwnRegistry own(library_path);
  // Whatever earlier tests released goes first; a library still mapped now is held by
  // something that was never released.
  automation::FreeUnusedLibraries();
  ASSERT_FALSE(LibraryIsMapped(library_path)) << "something still holds " << library_path;
  {
    automation::ComPtr<automation::IDispatch> object =
        automation::CreateObject(prog_id, own.registry());
    ASSERT_TRUE(object);
    use_object(object.get());
    EXPECT_EQ(automation::FreeUnusedLibraries(), 0) << "unloaded under a live object";
    EXPECT_TRUE(LibraryIsMapped(library_path));
  }
  EXPECT_EQ(automation::FreeUnusedLibraries(), 1);
  EXPECT_FALSE(LibraryIsMapped(library_path)) << "the loader let go but the library stayed";
}

// The same for a control, and then once more as a control on a headless host (`use_control`
// drives it): while it is there DllCanUnloadNow refuses, once the host has let go it allows.
inline void ExpectControlLibraryUnloadsAfterLastRelease(
    const std::string& library_path, std::string_view prog_id,
    const std::function<void(automation::IDispatch*)>& use_object,
    const std::function<void(HostedControl&)>& use_control) {
  ExpectLibraryUnloadsAfterLastRelease(library_path, prog_id, use_object);
  if (::testing::Test::HasFatalFailure()) return;
  const OwnRegistry own(library_path);
  // Held open here as well, to ask the library itself once the host has let go.
  std::optional<automation::LoadedLibrary> library = automation::LoadedLibrary::Open(library_path);
  {
    HeadlessHost host(own.registry());
    std::shared_ptr<HostedControl> control = host.Create(prog_id, u"Lifetime1");
    use_control(*control);
    EXPECT_FALSE(library->CanUnloadNow()) << "DllCanUnloadNow allows it under a live control";
  }
  EXPECT_TRUE(library->CanUnloadNow()) << "an object of the library outlived its host";
  library.reset();
  EXPECT_FALSE(LibraryIsMapped(library_path));
}

}  // namespace control_host::testing

#endif  // HEADLESS_HOST_TESTING_LIBRARY_LIFETIME_H_
