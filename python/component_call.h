// How the module calls into components from a Python program with threads.
//
// The components are single-threaded: every call into them must come one at a time, and the
// libraries keep state that all their instances share (one engine per library). So every call
// into a component or the host runs under one process-wide lock, and runs without the GIL, so
// that other Python threads keep running while a call waits (a database lock, a long import).
// Every callback into Python (an event handler) takes the GIL back for as long as it runs.
//
// Order, so that no two threads can wait on each other: the component lock comes before the
// GIL. A thread never waits for the component lock while it holds the GIL; a thread that holds
// the component lock may wait for the GIL (a callback). The component lock is taken again by
// the same thread without waiting (a handler may call into a component).
#ifndef PYTHON_COMPONENT_CALL_H_
#define PYTHON_COMPONENT_CALL_H_

#include <pybind11/pybind11.h>

#include <mutex>
#include <optional>

namespace python_client {

namespace py = pybind11;

// The lock that every call into a component holds. Recursive: a callback into Python may call a
// component again on the same thread.
std::recursive_mutex& ComponentLock();

// Scope of one call into components: the GIL is released (when this thread holds it and the
// interpreter is not shutting down), then the component lock is taken. Python objects must not
// be touched inside; a callback into Python takes the GIL with PythonCallback.
class ComponentCall {
 public:
  ComponentCall();
  ~ComponentCall() = default;  // the lock goes first, then the GIL comes back
  ComponentCall(const ComponentCall&) = delete;
  ComponentCall& operator=(const ComponentCall&) = delete;

 private:
  std::optional<py::gil_scoped_release> released_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// Scope of code that touches both Python objects and state the components share (a host's
// logs): takes the component lock, letting the GIL go only while it waits for it, and keeps
// the GIL. Calls into components inside it are ComponentCalls as usual.
class ComponentSection {
 public:
  ComponentSection();
  ~ComponentSection() = default;
  ComponentSection(const ComponentSection&) = delete;
  ComponentSection& operator=(const ComponentSection&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Scope of a callback from a component into Python: takes the GIL for this thread.
using PythonCallback = py::gil_scoped_acquire;

}  // namespace python_client

#endif  // PYTHON_COMPONENT_CALL_H_
