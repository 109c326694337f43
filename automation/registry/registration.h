// What registering a component library writes: one registry entry per class of its class table.
// Shared by the library's own DllRegisterServer and by the checks of the loader, so that both
// agree on what a correct entry is.
#ifndef AUTOMATION_REGISTRY_REGISTRATION_H_
#define AUTOMATION_REGISTRY_REGISTRATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "automation/library_exports.h"
#include "automation/registry/registry.h"

namespace automation {

// The name classes register under: the library's file name up to its first dot ("Spendpanel"
// for "Spendpanel.ocx"); the base name of `library_path` when the description names no file.
std::string LibraryBaseName(const LibraryDescription& library, std::string_view library_path);
// "<library base name>.<class name>".
std::string ProgIdOf(const LibraryDescription& library, const ClassDescription& cls,
                     std::string_view library_path);

// The entries of every class in the library's class table, for the library at `library_path`.
std::vector<RegistryEntry> RegistryEntriesOf(const ComponentLibrary& library,
                                             const std::string& library_path);

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_REGISTRATION_H_
