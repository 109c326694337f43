// The module's registry functions: use_registry, register, unregister, registered and members;
// and the look-up of a registered class's description that the container shares.
#ifndef PYTHON_REGISTRY_FUNCTIONS_H_
#define PYTHON_REGISTRY_FUNCTIONS_H_

#include <pybind11/pybind11.h>

#include <string_view>

#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/type_description.h"

namespace python_client {

namespace py = pybind11;

void InitRegistryFunctions(py::module_& module);

// A registered class and the library that describes it; the description stays valid while
// `library` is held.
struct RegisteredClass {
  automation::LoadedLibrary library;
  const automation::ClassDescription* description;
};

// By ProgID or CLSID text. Throws ComError 429 when nothing is registered under that name or the
// library no longer describes the class, and the loader's error when the library cannot open.
RegisteredClass FindRegisteredClass(const automation::Registry& registry,
                                    std::string_view prog_id_or_clsid);

}  // namespace python_client

#endif  // PYTHON_REGISTRY_FUNCTIONS_H_
