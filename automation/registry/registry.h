// The per-user registry file: for each registered class its CLSID, ProgID (library name, dot,
// class name), library path, misc status, toolbox bitmap and type library.
//
// Location: the environment variable AUTOMATION_REGISTRY when set, else
// $XDG_DATA_HOME/automation/registry.txt (XDG_DATA_HOME defaulting to ~/.local/share).
// The file is readable text. Every change is made under an exclusive file lock (a lock file
// beside it) by writing a temporary file and renaming it over the old one, so concurrent
// registrations lose nothing and a crash never leaves half a file.
#ifndef AUTOMATION_REGISTRY_REGISTRY_H_
#define AUTOMATION_REGISTRY_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/guid.h"

namespace automation {

struct RegistryEntry {
  CLSID clsid;
  std::string prog_id;       // "Spendpanel.ctlExpenseDetail"
  std::string class_name;    // "ctlExpenseDetail"
  std::string library_path;  // absolute path of the library file
  GUID type_library;
  uint16_t type_library_major = 0, type_library_minor = 0;
  bool control = false;
  uint32_t misc_status = 0;
  uint16_t toolbox_bitmap = 0;  // 0 when none
};

// Makes a relative AUTOMATION_REGISTRY absolute in the environment, once at the start of a
// program, so that the libraries it loads (each with its own copy of this code) and the
// programs it starts name the same file whatever folder they run in. Call it before any thread
// starts.
void MakeRegistryPathAbsolute();

class Registry {
 public:
  // The path described above, always absolute: a relative AUTOMATION_REGISTRY is taken from the
  // working folder the first time this process reads it, and means that same file afterwards.
  static std::string DefaultPath();
  explicit Registry(const std::string& path = DefaultPath());

  const std::string& path() const { return path_; }

  // All entries; an empty list when the file does not exist. Throws ComError when the file
  // cannot be read or is damaged (the description names the file and the line), or when any
  // user may write it or a folder above it (75, naming the path and the fix).
  std::vector<RegistryEntry> Load() const;
  // The entries of `library_path` (as Register last wrote them), in the file's order; fails as
  // Load does.
  std::vector<RegistryEntry> EntriesOf(std::string_view library_path) const;
  // Replaces every entry of `library_path` with `entries`, in one locked, atomic change.
  void Register(const std::string& library_path, const std::vector<RegistryEntry>& entries) const;
  // Removes the entries of `library_path` and no others.
  void Unregister(const std::string& library_path) const;
  // By ProgID (without regard to case) or by CLSID text. A file that has not changed since this
  // process last read it is not read again.
  std::optional<RegistryEntry> Find(std::string_view prog_id_or_clsid) const;

  // The text form, for tests and fuzzing: Parse throws ComError naming `origin` and the line.
  static std::vector<RegistryEntry> Parse(std::string_view text, std::string_view origin);
  static std::string Serialize(const std::vector<RegistryEntry>& entries);

 private:
  // The entries as last read when the file has not changed since (same inode, size and times),
  // else read and parsed now, after the check that no other user may write it.
  std::shared_ptr<const std::vector<RegistryEntry>> LoadShared() const;

  std::string path_;
};

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_REGISTRY_H_
