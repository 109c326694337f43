/*
 * Connects the events of a COM object to the On methods of a Python handler. _advise looks up the
 * object's source interface and makes an EventConnection, which advises a sink on the matching
 * connection point and is then kept by the DispatchObject. When the object fires, the sink calls
 * Deliver, which takes the GIL, finds the handler method by the event's name, calls it and writes
 * an answer other than None back through the first by-reference argument. Close unadvises.
 */
#include "python/event_connection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "automation/ascii.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "python/com_error.h"
#include "python/component_call.h"
#include "python/dispatch_object.h"
#include "python/values.h"
#include "site_core/event_sink.h"

namespace python_client {

using automation::ComError;
using automation::Variant;

// The second pass takes the first match in the sorted order of dir(): for OnClick, a handler with
// both ONCLICK and onclick gives ONCLICK. None means that no spelling matched.
py::object FindHandlerMethod(py::handle handler, const std::string& name) {
  // The exact name first, then without regard to case, as the components' own names resolve.
  py::object method = py::getattr(handler, name.c_str(), py::none());
  // An attribute that is None counts as absent, so the search goes on to the other spellings.
  if (!method.is_none()) return method;
  py::object names = py::reinterpret_steal<py::object>(PyObject_Dir(handler.ptr()));
  if (!names) throw py::error_already_set();
  for (py::handle candidate : names) {
    const std::string text = py::str(candidate);
    if (automation::EqualsIgnoringAsciiCase(text, name)) return py::getattr(handler, candidate);
  }
  return py::none();
}

// None stands both for a missing method and for a method that returned None; to the caller either
// means no answer.
py::object DeliverEvent(py::handle handler, const std::string& event_name,
                        std::span<Variant> args) {
  py::object method = FindHandlerMethod(handler, "On" + event_name);
  if (method.is_none()) return py::none();
  py::tuple python_args(args.size());
  for (size_t i = 0; i < args.size(); ++i) python_args[i] = PythonFromVariant(args[i]);
  return method(*python_args);
}

// With parameters declared by value, by reference, by reference, the result is 1; the third never
// receives an answer.
std::optional<size_t> FirstByReference(const automation::InterfaceDescription& events,
                                       automation::DISPID dispid) {
  const automation::MemberDescription* member =
      automation::FindMember(events, dispid, automation::MemberKind::kMethod);
  if (member == nullptr) return std::nullopt;
  for (uint32_t i = 0; i < member->param_count; ++i) {
    if (member->params[i].by_reference) return i;
  }
  return std::nullopt;
}

// What the sink reaches at each event: the source interface and the handler (weakly).
struct EventConnection::Sink {
  // Borrowed from the object's library. DispatchObject drops its connections before its reference
  // to the object, so this stays valid while advised.
  const automation::InterfaceDescription* events;
  py::weakref handler;

  void Deliver(automation::DISPID dispid, std::span<Variant> args) {
    // The event comes inside a call into the object, which let the GIL go.
    PythonCallback gil;
    // Calling the weak reference yields a strong one, which keeps the handler alive until delivery
    // ends.
    py::object target = handler();
    if (target.is_none()) return;  // the handler is gone: nobody listens
    const automation::MemberDescription* member =
        automation::FindMember(*events, dispid, automation::MemberKind::kMethod);
    if (member == nullptr) return;
    try {
      py::object answer = DeliverEvent(target, member->name, args);
      if (answer.is_none()) return;
      if (std::optional<size_t> index = FirstByReference(*events, dispid)) {
        // The firing object may pass fewer arguments than declared, or a plain value; the answer
        // is then dropped.
        if (*index < args.size() && args[*index].IsByRef()) {
          args[*index].AssignThroughReference(VariantFromPython(answer));
        }
      }
    } catch (py::error_already_set& failure) {
      // A ComError goes back to the firing object as it is; anything else is a fault of the
      // script, shown with its traceback, and reaches the object as 440.
      if (std::optional<ComError> error = ComErrorFromPython(failure)) throw *error;
      // Both strings are read before restore() hands the error back to the interpreter, where
      // PyErr_WriteUnraisable reports and clears it. A ValueError("bad") from the event Click
      // becomes "ValueError: bad (in OnClick)".
      const std::string text = py::str(failure.value());
      const std::string type = py::str(failure.type().attr("__name__"));
      failure.restore();
      PyErr_WriteUnraisable(handler.ptr());
      throw ComError(automation::error_number::kAutomationError, u"Python",
                     automation::Utf16FromUtf8(type + (text.empty() ? "" : ": " + text) +
                                               " (in On" + member->name + ")"));
    }
  }
};

// The weak reference is made before ComponentCall lets the GIL go. A handler whose type allows no
// weak references fails here, before the object is called.
EventConnection::EventConnection(automation::IDispatch* object,
                                 const automation::InterfaceDescription& events, py::handle handler)
    : sink_(std::make_shared<Sink>(Sink{&events, py::weakref(handler)})) {
  ComponentCall call;
  auto container =
      automation::ComPtr<automation::IDispatch>(object).As<automation::IConnectionPointContainer>(
          automation::IID_IConnectionPointContainer);
  if (!container ||
      automation::Failed(container->FindConnectionPoint(events.iid, point_.Receive())) || !point_) {
    throw ComError(
        automation::error_number::kNoSuchMember, kModuleErrorSource,
        automation::Utf16FromUtf8(std::string("The object declares the events ") + events.name +
                                  " but offers no connection point for them."));
  }
  auto sink =
      automation::ComPtr<control_host::EventSink>::Adopt(new control_host::EventSink(&events));
  // The source may hold the sink longer than this connection lives; a late event then locks
  // nothing and is ignored. During delivery the lock keeps Sink alive.
  std::weak_ptr<Sink> weak = sink_;
  sink->set_handler([weak](automation::DISPID dispid, std::span<Variant> args) {
    if (std::shared_ptr<Sink> live = weak.lock()) live->Deliver(dispid, args);
  });
  const automation::HRESULT advised = point_->Advise(sink.get(), &cookie_);
  if (automation::Failed(advised)) {
    // A throwing constructor skips the destructor, and members go only after `call` has ended;
    // clearing here releases the point inside the call.
    point_ = automation::ComPtr<automation::IConnectionPoint>();
    throw ComError::FromHResult(advised, nullptr);
  }
}

EventConnection::~EventConnection() {
  Close();
}

// A null point_ marks the connection as closed, so a repeated Close, or the destructor after it,
// does nothing.
void EventConnection::Close() {
  if (!point_) return;
  ComponentCall call;
  point_->Unadvise(cookie_);
  point_ = automation::ComPtr<automation::IConnectionPoint>();
}

}  // namespace python_client

namespace python_client {

void InitEventConnections(py::module_& module) {
  module.def(
      "_advise",
      [](py::handle object, py::handle handler) {
        DispatchObject* source = DispatchObjectOf(object);
        if (source == nullptr) throw py::type_error("events come from a Dispatch or a Control");
        const automation::InterfaceDescription* events = source->SourceInterface();
        if (events == nullptr) {
          const automation::InterfaceDescription* own = source->Description();
          throw ComError(automation::error_number::kNoSuchMember, kModuleErrorSource,
                         automation::Utf16FromUtf8(
                             std::string("The object ") + (own ? own->name : "") +
                             " has no events: its class declares no source interface, or the "
                             "object came from a call and its class is unknown."));
        }
        // The connection is kept only if advising succeeded. Another _advise adds a connection
        // beside the earlier ones and replaces none.
        source->KeepConnection(
            std::make_unique<EventConnection>(source->Target(), *events, handler));
      },
      py::arg("object"), py::arg("handler"),
      "Advises `handler` on the object's events until the object is closed or goes (WithEvents "
      "keeps the handler).");
}

}  // namespace python_client
