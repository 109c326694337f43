#include "automation/host/library_registration.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "automation/error.h"
#include "automation/host/isolated_load.h"
#include "automation/host/loader.h"
#include "automation/hresult.h"

namespace automation {

namespace {

constexpr std::u16string_view kSource = u"automation";

// A library's registration export failed: the registry usually says why.
[[noreturn]] void ThrowRegistrationFailure(const char* doing, const char* export_name,
                                           const std::string& path, HRESULT hr) {
  std::string reason = std::string(export_name) + " returned " + HResultText(hr);
  try {
    Registry().Load();
  } catch (const ComError& error) {
    reason = Utf8FromUtf16(error.description());
  }
  throw ComError(ErrorNumberFromHResult(hr), std::u16string(kSource),
                 Utf16FromUtf8(std::string(doing) + " \"" + path + "\" failed: " + reason));
}

}  // namespace

std::string RegisteredLibraryPath(const std::string& library) {
  char resolved[PATH_MAX];
  if (realpath(library.c_str(), resolved) != nullptr) return resolved;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(library, error);
  return error ? library : absolute.lexically_normal().string();
}

RegisteredLibrary RegisterLibraryFile(const std::string& path) {
  // Loading runs the library's start-up code: first where a crash, a hang or an exit takes only
  // a child process with it.
  CheckLoadInChildProcess(path);
  LoadedLibrary library = LoadedLibrary::Open(path);
  const HRESULT hr = library.RegisterServer();
  if (Failed(hr)) ThrowRegistrationFailure("Registering", "DllRegisterServer", path, hr);
  return {library.path(), Registry().EntriesOf(library.path())};
}

UnregisteredLibrary UnregisterLibraryFile(const std::string& path) {
  UnregisteredLibrary result;
  result.library_path = RegisteredLibraryPath(path);
  const Registry registry;
  result.entries_removed = registry.EntriesOf(result.library_path).size();
  std::optional<LoadedLibrary> library;
  struct stat info;
  if (stat(result.library_path.c_str(), &info) == 0) {
    try {
      CheckLoadInChildProcess(result.library_path);
      library.emplace(LoadedLibrary::Open(result.library_path));
    } catch (const ComError& error) {
      result.not_loadable = Utf8FromUtf16(error.description());
    }
  }
  if (library) {
    const HRESULT hr = library->UnregisterServer();
    if (Failed(hr)) ThrowRegistrationFailure("Unregistering", "DllUnregisterServer", path, hr);
  } else {
    // Gone, or no longer loads: its own code cannot run, so what it left is removed here.
    registry.Unregister(result.library_path);
  }
  return result;
}

}  // namespace automation
