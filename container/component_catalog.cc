/*
 * Looks up registered classes and reads their libraries' descriptions for the container. Each
 * lookup goes back to registry_, so the catalog keeps no list of classes; libraries are opened on
 * first need and kept in libraries_, keyed by path. FindClass and ToolboxBitmap both reach a
 * description through Library, while Verify and RegisterLibrary hand over to the host's functions
 * and leave that cache alone.
 */
#include "container/component_catalog.h"

#include "automation/host/library_registration.h"
#include "container/container_errors.h"

namespace container {

ComponentCatalog::ComponentCatalog(automation::Registry registry)
    : registry_(std::move(registry)) {}

std::vector<automation::RegistryEntry> ComponentCatalog::Controls() const {
  std::vector<automation::RegistryEntry> controls;
  for (automation::RegistryEntry& entry : registry_.Load())
    if (entry.control) controls.push_back(std::move(entry));
  return controls;
}

automation::RegistryEntry ComponentCatalog::Find(std::string_view prog_id) const {
  std::optional<automation::RegistryEntry> entry = registry_.Find(prog_id);
  if (!entry)
    throw ContainerError(
        automation::error_number::kCantCreateObject,
        "The class " + std::string(prog_id) + " is not registered in " + registry_.path());
  return *entry;
}

// If Open throws, nothing is stored, so a library that failed is tried again at the next call. The
// map is never erased from and keeps its elements in place when it grows, which keeps earlier
// references good.
const automation::LibraryDescription& ComponentCatalog::Library(const std::string& path) {
  auto found = libraries_.find(path);
  if (found == libraries_.end())
    found = libraries_.emplace(path, automation::LoadedLibrary::Open(path)).first;
  return found->second.description();
}

const automation::ClassDescription* ComponentCatalog::FindClass(
    const automation::RegistryEntry& entry) {
  const automation::TypeLibraryDescription* library = Library(entry.library_path).type_library;
  if (library == nullptr) return nullptr;
  for (uint32_t i = 0; i < library->class_count; ++i)
    if (library->classes[i].clsid == entry.clsid) return &library->classes[i];
  return nullptr;
}

QImage ComponentCatalog::ToolboxBitmap(const automation::RegistryEntry& entry) {
  // Id 0 means the entry has no picture; the library is then not opened at all.
  if (entry.toolbox_bitmap == 0) return QImage();
  try {
    const automation::LibraryDescription& library = Library(entry.library_path);
    for (uint32_t i = 0; i < library.bitmap_count; ++i) {
      const automation::BitmapResource& bitmap = library.bitmaps[i];
      if (bitmap.id == entry.toolbox_bitmap && bitmap.bmp != nullptr)
        return QImage::fromData(bitmap.bmp, static_cast<int>(bitmap.size), "BMP");
    }
  } catch (const automation::ComError&) {
    // The toolbox shows the class without a picture; Verify says why the library failed.
  }
  return QImage();
}

std::vector<CatalogProblem> ComponentCatalog::Verify() const {
  std::vector<CatalogProblem> problems;
  for (const automation::RegistryEntry& entry : registry_.Load()) {
    std::string why = automation::VerifyEntry(entry);
    // An empty answer means the entry loads.
    if (!why.empty()) problems.push_back({entry.library_path, entry.prog_id, why});
  }
  return problems;
}

void ComponentCatalog::RegisterLibrary(const std::string& path) {
  automation::RegisterLibraryFile(path);
}

}  // namespace container
