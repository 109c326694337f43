// Registering and unregistering a library file as every host and tool does it: the library's
// own DllRegisterServer or DllUnregisterServer, then what the registry holds for it. The
// library can only say that it failed; the reason is nearly always the registry file (damaged,
// refused, not writable), so on a failure the registry is read here to say why.
#ifndef AUTOMATION_HOST_LIBRARY_REGISTRATION_H_
#define AUTOMATION_HOST_LIBRARY_REGISTRATION_H_

#include <string>
#include <vector>

#include "automation/registry/registry.h"

namespace automation {

// The path the registry records for a library file: resolved when the file exists, else
// absolute and normalised (so that the entries of a file that is gone can still be found).
std::string RegisteredLibraryPath(const std::string& path);

struct RegisteredLibrary {
  std::string library_path;            // as the registry records it: absolute, links resolved
  std::vector<RegistryEntry> entries;  // what the registry holds for it now
};

// Loads `path`, first in a child process (isolated_load.h) and then in this one, and calls its
// DllRegisterServer, which writes into Registry() (the registry AUTOMATION_REGISTRY names).
// Throws ComError: the loader's when the file does not load (53, 48, 453), 48 when its start-up
// code crashes, hangs or ends the child ("the library's start-up code ended the process with
// exit status 0"); when the library fails, the number of its code (SELFREG_E_CLASS) and
// `Registering "<path>" failed: <reason>`, the reason being the registry's own error when
// reading it explains the failure, else `DllRegisterServer returned 0x80040201`.
RegisteredLibrary RegisterLibraryFile(const std::string& path);

struct UnregisteredLibrary {
  std::string library_path;
  size_t entries_removed = 0;
  // Why the library's own code could not run (the file no longer loads), when its entries
  // were removed directly instead; empty otherwise.
  std::string not_loadable;
};

// Calls the library's DllUnregisterServer. A file that is gone or no longer loads (a broken
// rebuild, another file put in its place, start-up code that crashes in a child process) cannot
// run its own code: its entries are removed
// from the registry directly. Throws ComError as RegisterLibraryFile does.
UnregisteredLibrary UnregisterLibraryFile(const std::string& path);

}  // namespace automation

#endif  // AUTOMATION_HOST_LIBRARY_REGISTRATION_H_
