// The extension module automation._automation: late binding to the components and a headless
// container. The package automation (automation/__init__.py) re-exports it with the parts
// written in Python.
#include <pybind11/pybind11.h>

#include "python/com_error.h"
#include "python/container.h"
#include "python/dispatch_object.h"
#include "python/event_connection.h"
#include "python/interface_class.h"
#include "python/registry_functions.h"
#include "python/values.h"

PYBIND11_MODULE(_automation, module) {
  module.doc() =
      "Late binding to registered components (Dispatch) and a container without a screen for "
      "their controls (Container).";
  module.attr("__version__") = AUTOMATION_CLIENT_VERSION;
  python_client::InitComError(module);
  python_client::InitValues(module);
  python_client::InitInterfaceClasses(module);
  python_client::InitDispatch(module);
  python_client::InitEventConnections(module);
  python_client::InitRegistryFunctions(module);
  python_client::InitContainer(module);
}
