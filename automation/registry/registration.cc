/*
 * Turns a library's class table into registry entries without touching the registry itself. Each
 * described class gets a ProgID joined from the library's base name and its own name, while the
 * path and the type library's identity are repeated in every entry.
 */
#include "automation/registry/registration.h"

namespace automation {

std::string LibraryBaseName(const LibraryDescription& library, std::string_view library_path) {
  std::string_view file;
  if (library.file_name != nullptr && library.file_name[0] != '\0') {
    file = library.file_name;
  } else {
    file = library_path;
    const size_t slash = file.rfind('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  }
  // Without a dot, find gives npos and substr keeps the whole name; "Panel.v2.ocx" becomes
  // "Panel".
  return std::string(file.substr(0, file.find('.')));
}

std::string ProgIdOf(const LibraryDescription& library, const ClassDescription& cls,
                     std::string_view library_path) {
  return LibraryBaseName(library, library_path) + "." + (cls.name ? cls.name : "");
}

std::vector<RegistryEntry> RegistryEntriesOf(const ComponentLibrary& library,
                                             const std::string& library_path) {
  std::vector<RegistryEntry> entries;
  const TypeLibraryDescription* type_library =
      library.description ? library.description->type_library : nullptr;
  for (uint32_t i = 0; i < library.class_count; ++i) {
    const ClassDescription* cls = library.classes[i].description;
    // A slot without a description gives no entry, so the result can be shorter than class_count.
    if (cls == nullptr) continue;
    RegistryEntry entry;
    entry.clsid = cls->clsid;
    // A class without a name still gets an entry, but Registry::Register refuses an empty
    // class_name.
    entry.class_name = cls->name ? cls->name : "";
    entry.prog_id = ProgIdOf(*library.description, *cls, library_path);
    entry.library_path = library_path;
    if (type_library != nullptr) {
      entry.type_library = type_library->libid;
      entry.type_library_major = type_library->major_version;
      entry.type_library_minor = type_library->minor_version;
    } else {
      entry.type_library = kNullGuid;
    }
    entry.control = (cls->flags & TYPEFLAG_FCONTROL) != 0;
    entry.misc_status = cls->misc_status;
    entry.toolbox_bitmap = cls->toolbox_bitmap;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace automation
