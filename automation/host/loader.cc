/*
 * Turns a ProgID or CLSID into a live object: the registry entry names a library file, which is
 * checked, opened with dlopen and asked for a class factory. Open libraries sit in one
 * process-wide cache, keyed by resolved path and guarded by one mutex; LoadedLibrary objects are
 * counted holders of its entries. An entry is closed once it has no holders and its library
 * answers S_OK to DllCanUnloadNow, which is tried when a holder goes and again by
 * FreeUnusedLibraries. Creation reports its failures as error 429 or 430 and keeps the reason,
 * while VerifyEntry returns the reason as text.
 */
#include "automation/host/loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "automation/ascii.h"
#include "automation/error.h"
#include "automation/host/elf_layout.h"
#include "automation/registry/file_trust.h"
#include "automation/registry/registration.h"

namespace automation {

namespace {

constexpr std::u16string_view kSource = u"automation";
using error_number::kEntryPointNotFound;
using error_number::kErrorLoadingLibrary;

// One dlopen'ed file. `holders` counts the LoadedLibrary objects for it; the handle is closed
// only when there are none and the library itself says that nothing of it is alive.
struct OpenLibrary {
  // One successful dlopen, owned by the cache entry and undone by one dlclose, however many
  // holders have come and gone.
  void* handle = nullptr;
  // May be zero while the entry stays, when objects of the library outlive the LoadedLibrary that
  // made them.
  int holders = 0;
  // Kept here as well, so that the library can still be asked when no LoadedLibrary for it is
  // left.
  DllCanUnloadNowFunction can_unload_now = nullptr;
};

// Guards Cache() and the holder counts. It is not recursive: code that runs under it must not open
// a library or destroy a LoadedLibrary that has a handle.
std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, OpenLibrary>& Cache() {
  static auto* cache = new std::map<std::string, OpenLibrary>;  // outlives static destructors
  return *cache;
}

ComError Error(int32_t number, const std::string& description) {
  return ComError(number, std::u16string(kSource), Utf16FromUtf8(description));
}

std::string Quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string DescribeHResult(HRESULT hr) {
  return HResultText(hr) + " (" + Utf8FromUtf16(StandardErrorText(ErrorNumberFromHResult(hr))) +
         ")";
}

// Call with CacheMutex held. The holder count is tested first, so the library's own code is asked
// only when no LoadedLibrary uses it.
bool CanUnload(const OpenLibrary& library) {
  return library.holders == 0 && library.can_unload_now && library.can_unload_now() == S_OK;
}

// The result points into the description passed in and is good only as long as that is. Null when
// there is no description or no class matches.
const ClassDescription* FindClass(const TypeLibraryDescription* library, const CLSID& clsid) {
  if (library == nullptr) return nullptr;
  for (uint32_t i = 0; i < library->class_count; ++i)
    if (library->classes[i].clsid == clsid) return &library->classes[i];
  return nullptr;
}

// Creates the class of `entry` and returns its interface `iid`; throws ComError 429 (430 when
// the object lacks the interface) saying why.
void* CreateFromEntry(std::string_view name, const RegistryEntry& entry, const IID& iid) {
  const std::string prefix = "Cannot create " + Quote(name) + ": ";
  try {
    // Goes at the end of this call, after `factory`, which is declared later. From then on only
    // the library's own answer to DllCanUnloadNow keeps the code of the returned object loaded.
    LoadedLibrary library = LoadedLibrary::Open(entry.library_path);
    ComPtr<IClassFactory> factory = library.ClassFactory(entry.clsid);
    void* object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, iid, &object);
    if (hr == E_NOINTERFACE)
      throw Error(error_number::kNoSuchInterface,
                  prefix + "the object does not offer the interface " + GuidToString(iid));
    // A success code with a null object counts as a failure too, so the caller never gets null.
    if (Failed(hr) || object == nullptr)
      throw Error(error_number::kCantCreateObject,
                  prefix + "the class factory failed: " + DescribeHResult(hr));
    return object;
  } catch (const ComError& error) {
    // Errors already numbered 429 or 430, from above or from ClassFactory, pass unchanged. Others,
    // such as 53 for a missing file, become 429 with their text after the prefix.
    if (error.number() == error_number::kCantCreateObject ||
        error.number() == error_number::kNoSuchInterface)
      throw;
    throw Error(error_number::kCantCreateObject, prefix + Utf8FromUtf16(error.description()));
  }
}

void* CreateByName(std::string_view prog_id_or_clsid, const IID& iid, const Registry& registry) {
  std::optional<RegistryEntry> entry;
  try {
    // An error while reading the registry becomes 429 here, which keeps it apart from the plain
    // "not registered" answer below.
    entry = registry.Find(prog_id_or_clsid);
  } catch (const ComError& error) {
    throw Error(error_number::kCantCreateObject, "Cannot create " + Quote(prog_id_or_clsid) + ": " +
                                                     Utf8FromUtf16(error.description()));
  }
  if (!entry) {
    throw Error(error_number::kCantCreateObject,
                "Cannot create " + Quote(prog_id_or_clsid) +
                    ": no class is registered under that ProgID or CLSID (registry " +
                    Quote(registry.path()) + ")");
  }
  return CreateFromEntry(prog_id_or_clsid, *entry, iid);
}

}  // namespace

// ---- LoadedLibrary.

LoadedLibrary LoadedLibrary::Open(const std::string& path) {
  struct stat info;
  // Comes before the cache lookup, so a file deleted since it was opened gives 53 even while its
  // library is still held.
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw Error(error_number::kFileNotFound,
                  "The library file " + Quote(path) + " does not exist");
    throw Error(error_number::kFileNotFound,
                "The library file " + Quote(path) + " cannot be reached: " + strerror(errno));
  }
  char resolved[PATH_MAX];
  // The resolved path is the cache key, so a file reached through different links has one entry
  // and one holder count. Messages keep the path as the caller gave it.
  const std::string key = realpath(path.c_str(), resolved) ? std::string(resolved) : path;

  // Held from the lookup to the insertion, so two threads opening one file cannot both find it
  // absent and each dlopen it.
  std::lock_guard<std::mutex> guard(CacheMutex());
  auto found = Cache().find(key);
  const bool newly_opened = found == Cache().end();
  void* handle = newly_opened ? nullptr : found->second.handle;
  if (newly_opened) {
    // dlopen runs the file's code and trusts its layout: check both first.
    if (const std::string problem = WhoElseMayWrite(path); !problem.empty())
      throw Error(kErrorLoadingLibrary, Quote(path) + " is not loaded, since " + problem);
    if (const std::string problem = ProblemWithLibraryFile(key); !problem.empty())
      throw Error(kErrorLoadingLibrary, Quote(path) + " could not be loaded: " + problem);
    // Clears any earlier message, so that the one read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // this library's symbols from resolving those of libraries loaded after it.
    handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      throw Error(kErrorLoadingLibrary,
                  Quote(path) + " could not be loaded: " + (reason ? reason : "unknown reason"));
    }
  }

  // Its handle_ stays null until the last step. If anything below throws, the destructor therefore
  // returns at once and neither lowers a count that was not raised nor locks the mutex this thread
  // already holds.
  LoadedLibrary library;
  library.path_ = key;
  auto close_and_throw = [&](const std::string& description) {
    // A handle taken from the cache belongs to its entry and may have other holders, so only one
    // opened by this call is closed.
    if (newly_opened) dlclose(handle);
    throw Error(kEntryPointNotFound, description);
  };
  auto symbol = [&](const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) close_and_throw(Quote(path) + " lacks the export " + name);
    return address;
  };
  library.get_class_object_ =
      reinterpret_cast<DllGetClassObjectFunction>(symbol("DllGetClassObject"));
  library.can_unload_now_ = reinterpret_cast<DllCanUnloadNowFunction>(symbol("DllCanUnloadNow"));
  library.register_server_ =
      reinterpret_cast<DllRegisterServerFunction>(symbol("DllRegisterServer"));
  library.unregister_server_ =
      reinterpret_cast<DllUnregisterServerFunction>(symbol("DllUnregisterServer"));
  auto describe =
      reinterpret_cast<DllGetLibraryDescriptionFunction>(symbol("DllGetLibraryDescription"));
  library.description_ = describe();
  // The layout is compared before any further field is read. The null tests here let description()
  // and its users dereference without checking again.
  if (library.description_ == nullptr ||
      library.description_->layout != kLibraryDescriptionLayout ||
      library.description_->type_library == nullptr) {
    close_and_throw(Quote(path) +
                    " gives no type description of a layout this loader reads (layout " +
                    std::to_string(kLibraryDescriptionLayout) + ")");
  }

  // Creates the entry on a first open; for a library already open it finds the entry, and only the
  // count changes.
  OpenLibrary& open = Cache()[key];
  open.handle = handle;
  open.can_unload_now = library.can_unload_now_;
  ++open.holders;
  library.handle_ = handle;
  return library;
}

// The members start out empty through their initialisers, so the swap leaves `other` with a null
// handle and nothing to release.
LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept {
  *this = std::move(other);
}

// Swapping leaves what this object held with `other`, whose destructor lets go of it.
LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(handle_, other.handle_);
  std::swap(get_class_object_, other.get_class_object_);
  std::swap(can_unload_now_, other.can_unload_now_);
  std::swap(register_server_, other.register_server_);
  std::swap(unregister_server_, other.unregister_server_);
  std::swap(description_, other.description_);
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ == nullptr) return;
  std::lock_guard<std::mutex> guard(CacheMutex());
  // path_ is the key that Open stored, so this finds the entry whose count this object raised.
  auto found = Cache().find(path_);
  handle_ = nullptr;
  if (found == Cache().end()) return;
  --found->second.holders;
  // When the library refuses, the entry stays with a lower count; a later Open can reuse it or
  // FreeUnusedLibraries can close it.
  if (CanUnload(found->second)) {
    dlclose(found->second.handle);
    Cache().erase(found);
  }
}

HRESULT LoadedLibrary::RegisterServer() const {
  return register_server_();
}
HRESULT LoadedLibrary::UnregisterServer() const {
  return unregister_server_();
}
bool LoadedLibrary::CanUnloadNow() const {
  return can_unload_now_() == S_OK;
}

ComPtr<IClassFactory> LoadedLibrary::ClassFactory(const CLSID& clsid) const {
  ComPtr<IClassFactory> factory;
  const HRESULT hr = get_class_object_(clsid, IID_IClassFactory, factory.ReceiveVoid());
  if (Failed(hr) || !factory) {
    throw Error(error_number::kCantCreateObject, Quote(path_) + " gives no class factory for " +
                                                     GuidToString(clsid) + ": " +
                                                     DescribeHResult(hr));
  }
  return factory;
}

// ---- Creation.

ComPtr<IUnknown> CreateInstance(std::string_view prog_id_or_clsid, const IID& iid,
                                const Registry& registry) {
  // CreateInstance has already added the caller's reference, which the ComPtr takes over. The cast
  // holds for whatever `iid` was asked, since a COM interface starts with the methods of IUnknown.
  return ComPtr<IUnknown>::Adopt(
      static_cast<IUnknown*>(CreateByName(prog_id_or_clsid, iid, registry)));
}

ComPtr<IDispatch> CreateObject(std::string_view prog_id_or_clsid, const Registry& registry) {
  return ComPtr<IDispatch>::Adopt(
      static_cast<IDispatch*>(CreateByName(prog_id_or_clsid, IID_IDispatch, registry)));
}

int FreeUnusedLibraries() {
  std::lock_guard<std::mutex> guard(CacheMutex());
  int closed = 0;
  for (auto it = Cache().begin(); it != Cache().end();) {
    if (CanUnload(it->second)) {
      dlclose(it->second.handle);
      // erase gives the next position; advancing the erased iterator instead would be invalid.
      it = Cache().erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  return closed;
}

std::vector<std::string> LoadedLibraryPaths() {
  std::lock_guard<std::mutex> guard(CacheMutex());
  std::vector<std::string> paths;
  for (const auto& [path, library] : Cache()) paths.push_back(path);
  return paths;
}

std::string VerifyEntry(const RegistryEntry& entry,
                        const std::function<void(const char* step)>& on_step) {
  const auto step = [&](const char* name) {
    if (on_step) on_step(name);
  };
  try {
    step("loading the library");
    LoadedLibrary library = LoadedLibrary::Open(entry.library_path);
    step("reading its type description");
    const LibraryDescription& description = library.description();
    // The description is compared with the entry before anything is created, so a stale entry is
    // reported without running the class factory.
    const ClassDescription* cls = FindClass(description.type_library, entry.clsid);
    if (cls == nullptr) {
      return "the type description of " + Quote(entry.library_path) + " has no class " +
             GuidToString(entry.clsid);
    }
    const std::string prog_id = ProgIdOf(description, *cls, entry.library_path);
    if (!EqualsIgnoringAsciiCase(prog_id, entry.prog_id)) {
      return "registered as ProgID " + Quote(entry.prog_id) + " but the type description of " +
             Quote(entry.library_path) + " makes it " + Quote(prog_id);
    }
    if (!(description.type_library->libid == entry.type_library)) {
      return "registered with type library " + GuidToString(entry.type_library) + " but " +
             Quote(entry.library_path) + " holds " + GuidToString(description.type_library->libid);
    }
    step("creating its class factory");
    ComPtr<IClassFactory> factory = library.ClassFactory(entry.clsid);
    ComPtr<IUnknown> object;
    step("creating an object");
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, object.ReceiveVoid());
    if (Failed(hr) || !object)
      return "the class factory of " + GuidToString(entry.clsid) +
             " failed: " + DescribeHResult(hr);
    step("releasing the object");
    // Released under a step of its own, so that a crash in the object's clean-up is not put down
    // to its creation.
    object.Reset();
    factory.Reset();  // before `library` goes, which may close the file
  } catch (const ComError& error) {
    return Utf8FromUtf16(error.description());
  }
  return "";
}

}  // namespace automation
