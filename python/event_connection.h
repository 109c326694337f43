// The events of an object delivered to a Python handler object: each event becomes a call of
// the handler's method On<Event> (the exact name first, else without regard to case) with the
// event's arguments in the order the source interface declares them; a result other than None
// answers the event's first by-reference argument. The container delivers its controls' events
// this way, and automation.WithEvents advises such a handler on any object with a source
// interface.
//
// Called with the GIL held, except DeliverEvent's caller (a component firing), which may not
// hold it: DeliverEvent takes it.
#ifndef PYTHON_EVENT_CONNECTION_H_
#define PYTHON_EVENT_CONNECTION_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "automation/com.h"
#include "automation/com_ptr.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace python_client {

namespace py = pybind11;

// The handler's method for `name`; None when it has none.
py::object FindHandlerMethod(py::handle handler, const std::string& name);

// Calls `handler`'s method On<event_name> with `args`; returns its result, or None when the
// handler has no such method. A Python exception of the handler is thrown as
// py::error_already_set.
py::object DeliverEvent(py::handle handler, const std::string& event_name,
                        std::span<automation::Variant> args);

// The position of the first by-reference parameter of the event `dispid` of `events`, which
// a handler's result answers; nullopt when it has none.
std::optional<size_t> FirstByReference(const automation::InterfaceDescription& events,
                                       automation::DISPID dispid);

// One handler advised on one object's connection point, until Close() or destruction. Holds
// the handler through a weak reference: the object's Python wrapper keeps the handler itself
// (in its __dict__, where the garbage collector sees any cycle the handler makes).
class EventConnection {
 public:
  // Advises on `object` for the source interface `events`. Throws ComError 438 when the
  // object offers no connection point for it.
  EventConnection(automation::IDispatch* object, const automation::InterfaceDescription& events,
                  py::handle handler);
  ~EventConnection();
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  void Close();

 private:
  struct Sink;
  automation::ComPtr<automation::IConnectionPoint> point_;
  std::shared_ptr<Sink> sink_;
  uint32_t cookie_ = 0;
};

// Registers the module's advise function (automation._advise) used by WithEvents.
void InitEventConnections(py::module_& module);

}  // namespace python_client

#endif  // PYTHON_EVENT_CONNECTION_H_
