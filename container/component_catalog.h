// What the container knows about the installed components, learnt only from the registry file
// and the libraries' exports: the registered classes, each library's description (type
// library, toolbox bitmaps), and whether an entry loads at all. Libraries opened here stay open
// while the catalog lives, so the descriptions they lend stay valid.
#ifndef CONTAINER_COMPONENT_CATALOG_H_
#define CONTAINER_COMPONENT_CATALOG_H_

#include <QImage>
#include <map>
#include <string>
#include <vector>

#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/type_description.h"

namespace container {

struct CatalogProblem {
  std::string library_path;
  std::string prog_id;
  std::string why;
};

class ComponentCatalog {
 public:
  explicit ComponentCatalog(automation::Registry registry = automation::Registry());

  const automation::Registry& registry() const { return registry_; }

  // The registered classes that are controls. Throws the registry's ComError.
  std::vector<automation::RegistryEntry> Controls() const;
  // By ProgID (without regard to case) or CLSID text; throws ComError 429 when not registered.
  automation::RegistryEntry Find(std::string_view prog_id) const;

  // The description of the library at `path`; throws ComError naming the file and the reason.
  const automation::LibraryDescription& Library(const std::string& path);
  // The class of `entry` in its library's type library; null when the library does not list it.
  const automation::ClassDescription* FindClass(const automation::RegistryEntry& entry);
  // The entry's toolbox picture from its library's resources; a null image when there is none
  // or the library does not load.
  QImage ToolboxBitmap(const automation::RegistryEntry& entry);

  // Each registered class whose library does not load, with the reason.
  std::vector<CatalogProblem> Verify() const;
  // Opens the library and runs its self-registration; throws ComError naming the file and why.
  void RegisterLibrary(const std::string& path);

 private:
  automation::Registry registry_;
  std::map<std::string, automation::LoadedLibrary> libraries_;
};

}  // namespace container

#endif  // CONTAINER_COMPONENT_CATALOG_H_
