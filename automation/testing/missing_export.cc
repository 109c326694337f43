// MissingExport.dll: a shared object with some of a component library's exports but not
// DllGetClassObject, for the loader's report of a missing export.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
  return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
  return 0;
}
