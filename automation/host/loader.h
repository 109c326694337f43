// The loader: creates instances by ProgID or CLSID through the registry, dlopen and the
// library's class factory, and unloads a library only when its DllCanUnloadNow allows.
// Used by hosts and tools, never by components.
#ifndef AUTOMATION_HOST_LOADER_H_
#define AUTOMATION_HOST_LOADER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/com_ptr.h"
#include "automation/library_exports.h"
#include "automation/registry/registry.h"

namespace automation {

// A library opened with dlopen, and its exports. Closing happens when the last LoadedLibrary
// for that file is gone and the library's DllCanUnloadNow answers S_OK.
class LoadedLibrary {
 public:
  // Throws ComError naming the file and the reason: missing file, not a loadable library
  // (the loader's message), or a missing export.
  static LoadedLibrary Open(const std::string& path);

  LoadedLibrary(LoadedLibrary&&) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&&) noexcept;
  ~LoadedLibrary();

  const std::string& path() const { return path_; }
  const LibraryDescription& description() const { return *description_; }
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;
  bool CanUnloadNow() const;
  // The class factory of `clsid`; throws ComError when the library refuses.
  ComPtr<IClassFactory> ClassFactory(const CLSID& clsid) const;

 private:
  LoadedLibrary() = default;
  std::string path_;
  void* handle_ = nullptr;
  DllGetClassObjectFunction get_class_object_ = nullptr;
  DllCanUnloadNowFunction can_unload_now_ = nullptr;
  DllRegisterServerFunction register_server_ = nullptr;
  DllUnregisterServerFunction unregister_server_ = nullptr;
  const LibraryDescription* description_ = nullptr;
};

// Creates an instance by ProgID ("Ledgerkit.ExpenseDetail") or CLSID text, and returns the
// interface `iid` of it. Throws ComError 429 with a description saying exactly why (not
// registered, library file missing, library refused to load, no such export, factory failed).
ComPtr<IUnknown> CreateInstance(std::string_view prog_id_or_clsid, const IID& iid = IID_IUnknown,
                                const Registry& registry = Registry());
ComPtr<IDispatch> CreateObject(std::string_view prog_id_or_clsid,
                               const Registry& registry = Registry());

// Closes every library the loader holds whose DllCanUnloadNow allows it. Returns how many.
int FreeUnusedLibraries();
// Paths of the libraries the loader holds open now.
std::vector<std::string> LoadedLibraryPaths();

// The verdict on one registry entry, for the verify tool: empty when it loads, else exactly why.
// `on_step`, when given, hears each step before it is taken ("loading the library", "reading
// its type description", "creating its class factory", "creating an object", "releasing the
// object"), so that a caller that runs this in a child process can say where it crashed.
std::string VerifyEntry(const RegistryEntry& entry,
                        const std::function<void(const char* step)>& on_step = nullptr);

}  // namespace automation

#endif  // AUTOMATION_HOST_LOADER_H_
