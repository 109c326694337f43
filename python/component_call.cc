#include "python/component_call.h"

namespace python_client {

std::recursive_mutex& ComponentLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // lives until the process ends
  return *lock;
}

namespace {

// Whether this thread can give the GIL up now: it holds it, and the interpreter is not being
// finalized (when a thread may not take it back).
bool MayReleaseGil() {
  return Py_IsInitialized() && !_Py_IsFinalizing() && PyGILState_Check();
}

}  // namespace

ComponentCall::ComponentCall() : lock_(ComponentLock(), std::defer_lock) {
  if (MayReleaseGil()) released_.emplace();
  lock_.lock();
}

ComponentSection::ComponentSection() : lock_(ComponentLock(), std::defer_lock) {
  if (lock_.try_lock()) return;
  if (MayReleaseGil()) {
    py::gil_scoped_release released;
    lock_.lock();
  } else {
    lock_.lock();
  }
}

}  // namespace python_client
