// The class factory a component library hands out from DllGetClassObject, one per call. It makes
// instances of one class of the library's class table. A factory is not an object of the
// library for DllCanUnloadNow: a host that keeps one beyond the call locks the server with
// LockServer, as the component model has it.
#ifndef AUTOMATION_CLASS_FACTORY_H_
#define AUTOMATION_CLASS_FACTORY_H_

#include "automation/com.h"
#include "automation/library_exports.h"

namespace automation {

// DllGetClassObject's body: CLASS_E_CLASSNOTAVAILABLE when `clsid` is not in the table,
// E_NOINTERFACE when the factory does not offer `iid`.
HRESULT GetClassObject(const ComponentLibrary& library, const CLSID& clsid, const IID& iid,
                       void** out);

}  // namespace automation

#endif  // AUTOMATION_CLASS_FACTORY_H_
