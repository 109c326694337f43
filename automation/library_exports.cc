// The only visible symbols of a component library. Compiled into each library (not into the
// runtime archive), so every library answers for its own class table, counts and file path.
#include "automation/library_exports.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "automation/automation_object.h"
#include "automation/class_factory.h"
#include "automation/registry/registration.h"
#include "automation/registry/registry.h"

#define AUTOMATION_EXPORT extern "C" __attribute__((visibility("default")))

using automation::CLSID;
using automation::HRESULT;
using automation::IID;

AUTOMATION_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out);

namespace {

// The absolute, resolved path of the file this code was loaded from: what the registry records
// so that any host finds the same file again.
std::string ThisLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 || info.dli_fname == nullptr)
    throw automation::ComError(automation::error_number::kFileNotFound, u"automation",
                               u"The component library could not find its own file path.");
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

// Registration may fail on the registry file (locked by a crashed writer, a full disk, damaged
// text); the library has nowhere to put the text of the error but the code it returns, and the
// tool that called it reads the registry again to say why.
HRESULT Guarded(void (*body)()) {
  try {
    body();
    return automation::S_OK;
  } catch (...) {
    return automation::SELFREG_E_CLASS;
  }
}

}  // namespace

AUTOMATION_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return automation::GetClassObject(automation::ThisComponentLibrary(), clsid, iid, out);
}

AUTOMATION_EXPORT HRESULT DllCanUnloadNow() {
  return automation::module::CanUnload() ? automation::S_OK : automation::S_FALSE;
}

AUTOMATION_EXPORT HRESULT DllRegisterServer() {
  return Guarded([] {
    const std::string path = ThisLibraryPath();
    automation::Registry().Register(
        path, automation::RegistryEntriesOf(automation::ThisComponentLibrary(), path));
  });
}

AUTOMATION_EXPORT HRESULT DllUnregisterServer() {
  return Guarded([] { automation::Registry().Unregister(ThisLibraryPath()); });
}

AUTOMATION_EXPORT const automation::LibraryDescription* DllGetLibraryDescription() {
  return automation::ThisComponentLibrary().description;
}
