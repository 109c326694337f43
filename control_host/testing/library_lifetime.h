// A check for the tests of every component library: whatever a host or a script made from the
// library keeps it loaded, and once the last object is released the library's DllCanUnloadNow
// answers S_OK and the library leaves the process. Run under the leak checker, this also shows
// that unloading strands nothing the library allocated.
#ifndef CONTROL_HOST_TESTING_LIBRARY_LIFETIME_H_
#define CONTROL_HOST_TESTING_LIBRARY_LIFETIME_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/client.h"
#include "automation/loader.h"
#include "automation/registry.h"
#include "automation/testing/test_helpers.h"
#include "control_host/headless_host.h"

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

// Registers `library_path` in a registry of its own, then makes `prog_id` twice: as a script
// does, through the loader (then `use_object` drives it), and, when `use_control` is given, as
// a control on a headless host. Each time the library must stay loaded while the object lives
// and must go once it is released.
inline void ExpectLibraryUnloadsAfterLastRelease(
    const std::string& library_path, std::string_view prog_id,
    const std::function<void(automation::IDispatch*)>& use_object,
    const std::function<void(HostedControl&)>& use_control = nullptr) {
  const automation::testing::TemporaryDirectory directory;
  const std::string registry_path = directory.File("registry.txt");
  // The library's own DllRegisterServer finds the registry through the environment.
  const ScopedRegistryPath registry_path_set(registry_path);
  {
    const automation::LoadedLibrary library = automation::LoadedLibrary::Open(library_path);
    ASSERT_EQ(library.RegisterServer(), automation::S_OK);
  }
  const automation::Registry registry(registry_path);
  ASSERT_FALSE(LibraryIsMapped(library_path)) << "another test still holds " << library_path;

  {
    automation::ComPtr<automation::IDispatch> object = automation::CreateObject(prog_id, registry);
    ASSERT_TRUE(object);
    use_object(object.get());
    EXPECT_EQ(automation::FreeUnusedLibraries(), 0) << "unloaded under a live object";
    EXPECT_TRUE(LibraryIsMapped(library_path));
  }
  EXPECT_EQ(automation::FreeUnusedLibraries(), 1);
  EXPECT_FALSE(LibraryIsMapped(library_path)) << "the loader let go but the library stayed";

  if (use_control) {
    // Held open here as well, to ask the library itself once the host has let go.
    std::optional<automation::LoadedLibrary> library =
        automation::LoadedLibrary::Open(library_path);
    {
      HeadlessHost host(registry);
      std::shared_ptr<HostedControl> control = host.Create(prog_id, u"Lifetime1");
      use_control(*control);
      EXPECT_FALSE(library->CanUnloadNow()) << "DllCanUnloadNow allows it under a live control";
    }
    EXPECT_TRUE(library->CanUnloadNow()) << "an object of the library outlived its host";
    library.reset();
    EXPECT_FALSE(LibraryIsMapped(library_path));
  }
}

}  // namespace control_host::testing

#endif  // CONTROL_HOST_TESTING_LIBRARY_LIFETIME_H_
