// automation.Container: the headless host from Python. It creates controls by ProgID, plays the
// user (clicks, typing, access keys, focus), sizes them, stores and restores their property
// sets, runs their timers on a virtual clock, hands their events to a handler object's
// On<Event> methods, and keeps three logs as Python lists: events, notices and host_errors.
//
// Ownership, so that the garbage collector sees every cycle a script can make (a handler that
// holds its control, a control that holds its container):
//   - the Python Container owns its ContainerState (the host and the logs) and, in it, the
//     handler objects; its traverse slot shows them to the collector;
//   - a Python Control holds its HostedControl and a reference to its Python Container (also
//     traversed), so a container lives as long as any of its controls;
//   - the host's event callback reaches the state through a weak pointer and finds the handler
//     by the control's name, so it holds no Python object itself.
#ifndef PYTHON_CONTAINER_H_
#define PYTHON_CONTAINER_H_

#include <pybind11/pybind11.h>

namespace python_client {

namespace py = pybind11;

// Registers Container and Control in `module`.
void InitContainer(py::module_& module);

}  // namespace python_client

#endif  // PYTHON_CONTAINER_H_
