#include "python/container.h"

#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "automation/registry/registry.h"
#include "headless_host/headless_host.h"
#include "python/com_error.h"
#include "python/component_call.h"
#include "python/dispatch_object.h"
#include "python/event_connection.h"
#include "python/registry_functions.h"
#include "python/values.h"
#include "site_core/property_set.h"

namespace python_client {

using automation::ComError;
using automation::Variant;
using control_host::HeadlessHost;
using control_host::HostedControl;
using control_host::PropertySet;
namespace error_number = automation::error_number;

namespace {

[[noreturn]] void HostUsageError(const std::u16string& description) {
  throw ComError(error_number::kInvalidProcedureCall, control_host::kHostErrorSource, description);
}

// What one container holds. Owned by its Python Container alone; the host's event callbacks
// and the controls reach it through weak pointers.
struct ContainerState {
  explicit ContainerState(bool user_mode) : user_mode(user_mode) {}

  // Declared in this order so that the host (and with it every control's Terminate) goes first,
  // while the logs and descriptions it may still touch exist.
  py::list events, notices, host_errors;
  py::dict handlers;  // control name -> handler object
  // Per control name: its class description, for the by-reference parameters of its events.
  std::map<std::u16string, RegisteredClass> classes;
  py::object pending_interrupt;  // a KeyboardInterrupt or SystemExit that left a handler
  automation::Registry registry;
  HeadlessHost host{registry};
  bool user_mode;
  bool closed = false;  // close() ran: the container takes no more controls
  int depth = 0;        // container calls now running (a handler may call back into the container)
  size_t events_read = 0, notices_read = 0, errors_read = 0;

  // Moves the host's new log entries into the Python lists. Outside every call the host's logs
  // are then emptied, so that they never hold what the lists already have.
  void SyncLogs() {
    const auto& host_events = host.events();
    for (; events_read < host_events.size(); ++events_read) {
      const control_host::FiredEvent& event = host_events[events_read];
      py::tuple args(event.args.size());
      for (size_t i = 0; i < event.args.size(); ++i) {
        try {
          args[i] = PythonFromVariant(event.args[i]);
        } catch (const ComError&) {
          args[i] = py::none();  // a value with no Python form (a Date out of range)
        }
      }
      events.append(
          py::make_tuple(PythonFromUtf16(event.control), PythonFromUtf16(event.event), args));
    }
    const auto& host_notices = host.notices();
    for (; notices_read < host_notices.size(); ++notices_read) {
      const control_host::PropertyChangeNotice& notice = host_notices[notices_read];
      notices.append(
          py::make_tuple(PythonFromUtf16(notice.control), PythonFromUtf16(notice.property)));
    }
    const auto& host_errors_log = host.errors();
    for (; errors_read < host_errors_log.size(); ++errors_read) {
      const control_host::HostError& error = host_errors_log[errors_read];
      host_errors.append(py::make_tuple(PythonFromUtf16(error.control), error.number,
                                        PythonFromUtf16(error.source),
                                        PythonFromUtf16(error.description)));
    }
    if (depth == 0) {
      host.ClearLogs();
      events_read = notices_read = errors_read = 0;
    }
  }

  // Forgets what the container kept for the control `name` (its class and its handler).
  void Forget(const std::u16string& name) {
    classes.erase(name);
    py::str key = PythonFromUtf16(name);
    if (handlers.contains(key)) PyDict_DelItem(handlers.ptr(), key.ptr());
  }

  // Runs one call into the host, holding the component lock (the host and its logs are shared
  // with the threads that call its controls): the logs are brought up to date afterwards, and
  // an interrupt that a handler raised inside it is raised again here, where Python can take
  // it.
  template <class Body>
  auto Run(Body&& body) {
    ComponentSection section;
    struct Depth {
      int& depth;
      explicit Depth(int& d) : depth(d) { ++depth; }
      ~Depth() { --depth; }
    };
    auto finish = [this] {
      SyncLogs();
      if (depth == 0 && pending_interrupt) {
        py::object interrupt = std::move(pending_interrupt);
        pending_interrupt = py::object();
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(interrupt.ptr())), interrupt.ptr());
        throw py::error_already_set();
      }
    };
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
      {
        Depth scope(depth);
        body();
      }
      finish();
    } else {
      std::optional<Result> result;
      {
        Depth scope(depth);
        result.emplace(body());
      }
      finish();
      return std::move(*result);
    }
  }
};

// A control on a container: a dispatch object whose calls go through its host.
class ControlObject final : public DispatchObject {
 public:
  ControlObject(std::shared_ptr<HostedControl> hosted, std::weak_ptr<ContainerState> state,
                py::object container)
      : DispatchObject(automation::ComPtr<automation::IDispatch>()),
        hosted_(std::move(hosted)),
        state_(std::move(state)),
        container_(std::move(container)) {}

  automation::IDispatch* Target() const override {
    if (hosted_->removed()) {
      throw ComError(error_number::kObjectNotSet, control_host::kHostErrorSource,
                     u"The control " + hosted_->name() + u" was removed from its host.");
    }
    return hosted_->object();
  }
  uintptr_t Identity() const override { return reinterpret_cast<uintptr_t>(hosted_.get()); }

  // Every call goes through the container, which brings its logs up to date afterwards.
  template <class Body>
  auto Through(Body&& body) {
    if (std::shared_ptr<ContainerState> state = state_.lock()) return state->Run(body);
    return body();  // the container is gone: the control reports that it was removed
  }

  Variant Invoke(automation::DISPID dispid, uint16_t flags, std::span<Variant> args) override {
    return Through([&] { return DispatchObject::Invoke(dispid, flags, args); });
  }
  bool closed() const override { return hosted_->removed(); }
  const automation::InterfaceDescription* SourceInterface() const override {
    std::shared_ptr<ContainerState> state = state_.lock();
    if (!state || hosted_->removed()) return nullptr;
    auto found = state->classes.find(hosted_->name());
    return found == state->classes.end() ? nullptr : found->second.description->default_source;
  }
  // A control is closed by removing it from its container: Terminate runs, then the release.
  void Close() override {
    if (hosted_->removed()) return;
    std::shared_ptr<ContainerState> state = state_.lock();
    if (!state) return;
    const std::u16string name = hosted_->name();
    state->Run([&] {
      ComponentCall call;
      state->host.Remove(*hosted_);
    });
    state->Forget(name);
  }
  std::string Repr() const override {
    std::string text = "<automation.Control " + automation::Utf8FromUtf16(hosted_->name());
    if (hosted_->removed()) return text + " (removed)>";
    const automation::InterfaceDescription* description = Description();
    return text + (description ? std::string(" ") + description->name : "") + ">";
  }

  const std::shared_ptr<HostedControl>& hosted() const { return hosted_; }
  std::shared_ptr<ContainerState> state() const { return state_.lock(); }

  // For the garbage collector.
  py::object& container() { return container_; }

 private:
  std::shared_ptr<HostedControl> hosted_;
  std::weak_ptr<ContainerState> state_;
  py::object container_;
};

class ContainerObject {
 public:
  ContainerObject(bool user_mode, py::handle now)
      : state_(std::make_shared<ContainerState>(user_mode)) {
    // Without a given start the clock starts at the local date and time now, so that a script
    // that never touches the clock stamps real dates.
    state_->host.SetNow(now.is_none() ? automation::Now() : DateFromPython(now));
  }

  // The host goes with the state: every control's Terminate runs, a call into components
  // like any other, so it takes its turn with the other threads.
  ~ContainerObject() {
    ComponentSection section;
    state_.reset();
  }
  ContainerObject(const ContainerObject&) = delete;
  ContainerObject& operator=(const ContainerObject&) = delete;

  ContainerState& state() { return *state_; }

  template <class Body>
  auto Run(Body&& body) {
    return state_->Run(std::forward<Body>(body));
  }

  // A call into the host and its controls that touches no Python object: it runs without the
  // GIL (a click may wait on a database lock), and the events it fires take the GIL back.
  template <class Body>
  auto CallHost(Body&& body) {
    return Run([&] { return WithoutGil(body); });
  }
  template <class Body>
  static auto WithoutGil(Body&& body) {
    ComponentCall call;
    return body();
  }

  py::object Add(py::object self, const std::string& prog_id, const py::str& name,
                 py::object events, py::object properties) {
    if (state_->closed) {
      HostUsageError(
          u"The container was closed: it takes no more controls (make a new "
          u"Container).");
    }
    const std::u16string control_name = Utf16FromPython(name);
    return state_->Run([&]() -> py::object {
      std::optional<PropertySet> stored;
      if (!properties.is_none()) stored = PropertySetFromPython(properties);
      std::shared_ptr<HostedControl> hosted =
          WithoutGil([&] { return state_->host.Create(prog_id, control_name, state_->user_mode); });
      state_->Forget(control_name);
      try {
        state_->classes.emplace(control_name, FindRegisteredClass(state_->registry, prog_id));
      } catch (const ComError&) {
        // The host made it, so it is registered; a library that no longer describes the class
        // only loses the answers through by-reference arguments.
      }
      if (!events.is_none()) state_->handlers[PythonFromUtf16(control_name)] = events;
      hosted->SetEventHandler(EventHandlerFor(hosted->name()));
      py::object control = Wrap(self, hosted);
      WithoutGil([&] {
        if (stored) {
          hosted->ReadProperties(*stored);
        } else {
          hosted->InitProperties();
        }
      });
      return control;
    });
  }

  py::object Control(py::object self, const py::str& name) {
    std::shared_ptr<HostedControl> hosted = state_->host.Find(Utf16FromPython(name));
    if (!hosted) {
      HostUsageError(u"The container has no control named " + Utf16FromPython(name) + u".");
    }
    return Wrap(std::move(self), hosted);
  }

  std::vector<std::string> ControlNames() const {
    std::vector<std::string> names;
    for (const auto& control : state_->host.controls()) {
      names.push_back(automation::Utf8FromUtf16(control->name()));
    }
    return names;
  }

  bool Click(py::handle control, const py::str& widget) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    const std::u16string widget_name = Utf16FromPython(widget);
    return CallHost([&] { return hosted->Click(widget_name); });
  }
  bool TypeText(py::handle control, const py::str& widget, const py::str& text) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    const std::u16string widget_name = Utf16FromPython(widget), typed = Utf16FromPython(text);
    return CallHost([&] { return hosted->TypeText(widget_name, typed); });
  }
  bool PressAccessKey(py::handle control, const py::str& letter) {
    const std::u16string key = Utf16FromPython(letter);
    if (key.size() != 1) throw py::value_error("an access key is one letter");
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    return CallHost([&] { return hosted->PressAccessKey(key[0]); });
  }
  bool PressSpace(py::handle control) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    return CallHost([&] { return hosted->PressSpace(); });
  }
  void Focus(py::handle control, const py::str& widget) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    const std::u16string widget_name = Utf16FromPython(widget);
    CallHost([&] { hosted->Focus(widget_name); });
  }
  py::object Focused(py::handle control) {
    const std::u16string name = Resolve(control)->FocusedWidget();
    return name.empty() ? py::none() : py::object(PythonFromUtf16(name));
  }
  py::object Tab(py::handle control, bool backwards) {
    const std::u16string name = CallHost(
        [&, hosted = Resolve(control)] { return backwards ? hosted->ShiftTab() : hosted->Tab(); });
    return name.empty() ? py::none() : py::object(PythonFromUtf16(name));
  }
  py::list TabOrder(py::handle control) {
    py::list names;
    for (const std::u16string& name : Resolve(control)->TabOrder()) {
      names.append(PythonFromUtf16(name));
    }
    return names;
  }

  py::dict Widget(py::handle control, const py::str& widget) {
    const control_host::WidgetState state = Resolve(control)->Widget(Utf16FromPython(widget));
    py::dict result;
    result["name"] = PythonFromUtf16(state.name);
    result["kind"] = PythonFromUtf16(control_host::WidgetKindName(state.kind));
    result["parent"] = PythonFromUtf16(state.parent);
    result["left"] = state.left;
    result["top"] = state.top;
    result["width"] = state.width;
    result["height"] = state.height;
    result["caption"] = PythonFromUtf16(state.caption);
    result["text"] = PythonFromUtf16(state.text);
    result["enabled"] = state.enabled;
    result["interval"] = state.interval;
    result["tab_index"] = state.tab_index;
    result["next_tick_ms"] =
        state.next_tick_ms ? py::object(py::int_(*state.next_tick_ms)) : py::object(py::none());
    return result;
  }

  void Resize(py::handle control, float width, float height) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    CallHost([&] { hosted->Resize(width, height); });
  }
  py::tuple Extent(py::handle control) {
    const control_host::Extent extent = Resolve(control)->extent();
    return py::make_tuple(extent.width, extent.height);
  }

  py::object Save(py::handle control, bool as_text) {
    const std::shared_ptr<HostedControl> hosted = Resolve(control);
    const PropertySet set = CallHost([&] { return hosted->Save(); });
    if (as_text) return py::str(control_host::FormatPropertySet(set));
    py::dict result;
    for (const PropertySet::Entry& entry : set.entries()) {
      result[PythonFromUtf16(entry.name)] = PythonFromVariant(entry.value);
    }
    return result;
  }

  void Remove(py::handle control) {
    std::shared_ptr<HostedControl> hosted = Resolve(control);
    const std::u16string name = hosted->name();
    CallHost([&] { state_->host.Remove(*hosted); });
    state_->Forget(name);
  }

  // Removes every control (each one's Terminate runs); the container then refuses add().
  void Close() {
    state_->closed = true;
    Run([&] {
      for (const auto& control : state_->host.controls()) {
        const std::u16string name = control->name();
        WithoutGil([&] { state_->host.Remove(*control); });
        state_->Forget(name);
      }
    });
  }
  bool closed() const { return state_->closed; }

  void SetUserMode(py::handle control, bool user_mode) { Resolve(control)->SetUserMode(user_mode); }

  py::object Now() const { return PythonFromDate(state_->host.Now()); }
  void SetNow(py::handle now) { state_->host.SetNow(DateFromPython(now)); }

  int64_t Advance(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
      HostUsageError(
          u"The clock moves forward only: advance takes a number of seconds of 0 or more.");
    }
    const double milliseconds = std::round(seconds * 1000.0);
    if (milliseconds > 9.2e18) HostUsageError(u"That is too far to advance the clock.");
    return CallHost([&] { return state_->host.Advance(static_cast<int64_t>(milliseconds)); });
  }

  py::list Events() { return Synced(state_->events); }
  py::list Notices() { return Synced(state_->notices); }
  py::list HostErrors() { return Synced(state_->host_errors); }

  bool user_mode() const { return state_->user_mode; }

 private:
  py::list Synced(const py::list& log) {
    ComponentSection section;
    state_->SyncLogs();
    return log;
  }

  py::object Wrap(py::object self, std::shared_ptr<HostedControl> hosted) {
    py::object control =
        py::cast(std::make_shared<ControlObject>(std::move(hosted), state_, std::move(self)));
    GiveInterfaceClass(control);
    return control;
  }

  // A control of this container, given as its Control object or its name.
  std::shared_ptr<HostedControl> Resolve(py::handle control) const {
    if (py::isinstance<ControlObject>(control)) {
      const ControlObject& object = control.cast<const ControlObject&>();
      if (object.state() != state_) {
        HostUsageError(u"The control " + object.hosted()->name() +
                       u" belongs to another container.");
      }
      return object.hosted();
    }
    if (py::isinstance<py::str>(control)) {
      const std::u16string name = Utf16FromPython(control);
      if (std::shared_ptr<HostedControl> hosted = state_->host.Find(name)) return hosted;
      HostUsageError(u"The container has no control named " + name + u".");
    }
    throw py::type_error("a control is given as the Control that add() returned or as its name");
  }

  PropertySet PropertySetFromPython(py::handle properties) const {
    if (py::isinstance<py::str>(properties)) {
      return control_host::ParsePropertySet(py::cast<std::string>(properties));
    }
    if (!py::hasattr(properties, "items")) {
      throw py::type_error("properties are a dict of stored values or a property set text");
    }
    PropertySet set;
    for (py::handle item : properties.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      if (!py::isinstance<py::str>(pair[0]))
        throw py::type_error("a stored property's name is a str");
      set.Set(Utf16FromPython(pair[0]), VariantFromPython(pair[1]));
    }
    return set;
  }

  // The host's callback for one control's events: On<Event> of the handler object, with the
  // event's arguments; a result that is not None answers the first by-reference argument.
  control_host::EventHandler EventHandlerFor(const std::u16string& control_name) {
    return [weak = std::weak_ptr<ContainerState>(state_), control_name](
               std::u16string_view event, automation::DISPID dispid, std::span<Variant> args) {
      // The event comes inside a call into the control, which may have let the GIL go.
      PythonCallback gil;
      std::shared_ptr<ContainerState> state = weak.lock();
      if (!state) return;  // the container is closing: its handlers are gone
      const std::string event_name = automation::Utf8FromUtf16(event);
      const std::string method_name = "On" + event_name;
      try {
        py::str key = PythonFromUtf16(control_name);
        if (!state->handlers.contains(key)) return;
        py::object answer = DeliverEvent(state->handlers[key], event_name, args);
        if (answer.is_none()) return;
        auto found = state->classes.find(control_name);
        if (found == state->classes.end() || !found->second.description->default_source) return;
        if (std::optional<size_t> index =
                FirstByReference(*found->second.description->default_source, dispid)) {
          if (*index < args.size()) args[*index] = VariantFromPython(answer);
        }
      } catch (py::error_already_set& failure) {
        throw HandlerFailure(*state, failure, method_name);
      }
    };
  }

  // What a handler's exception becomes for the host's error log. A ComError keeps its number,
  // source and description; any other exception is printed with its traceback (it is a fault of
  // the script) and logged as 440. An interrupt is also kept, to be raised again when the
  // container call returns to Python.
  static ComError HandlerFailure(ContainerState& state, py::error_already_set& failure,
                                 const std::string& method_name) {
    if (std::optional<ComError> error = ComErrorFromPython(failure)) return *error;
    const bool interrupt = !failure.matches(PyExc_Exception);
    if (interrupt) {
      state.pending_interrupt = failure.value();
    } else {
      try {
        py::module_::import("traceback")
            .attr("print_exception")(failure.type(), failure.value(), failure.trace());
      } catch (const py::error_already_set&) {
        // Nowhere to print: the log entry below still says what happened.
      }
    }
    const std::string type = py::str(failure.type().attr("__name__"));
    const std::string message = py::str(failure.value());
    return ComError(error_number::kAutomationError, u"Python",
                    automation::Utf16FromUtf8(type + (message.empty() ? "" : ": " + message) +
                                              " (in " + method_name + ")"));
  }

  std::shared_ptr<ContainerState> state_;
};

// Garbage-collector slots for a class whose C++ object holds Python references: `visit` and
// `clear` reach them. The object leaves the collector's lists before its C++ part is destroyed,
// so a collection that runs meanwhile (a control's Terminate may run Python code) never
// traverses half an object.
template <class T, auto Visit, auto Clear>
py::custom_type_setup CollectorSlots() {
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      // What the script keeps in the instance (WithEvents keeps its handlers there).
      if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
      auto* instance = reinterpret_cast<py::detail::instance*>(self);
      py::detail::value_and_holder holder = instance->get_value_and_holder();
      if (!holder.holder_constructed()) return 0;
      return Visit(py::handle(self).cast<T&>(), visit, arg);
    };
    type->tp_clear = [](PyObject* self) -> int {
      if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
      auto* instance = reinterpret_cast<py::detail::instance*>(self);
      py::detail::value_and_holder holder = instance->get_value_and_holder();
      if (holder.holder_constructed()) Clear(py::handle(self).cast<T&>());
      return 0;
    };
    type->tp_dealloc = [](PyObject* self) {
      PyObject_GC_UnTrack(self);
      py::detail::pybind11_object_dealloc(self);
    };
  });
}

int VisitContainer(ContainerObject& container, visitproc visit, void* arg) {
  ContainerState& state = container.state();
  Py_VISIT(state.handlers.ptr());
  if (state.pending_interrupt) Py_VISIT(state.pending_interrupt.ptr());
  return 0;
}
void ClearContainer(ContainerObject& container) {
  container.state().handlers.clear();
  container.state().pending_interrupt = py::object();
}

int VisitControl(ControlObject& control, visitproc visit, void* arg) {
  if (control.container()) Py_VISIT(control.container().ptr());
  return 0;
}
void ClearControl(ControlObject& control) {
  control.container() = py::object();
}

}  // namespace

void InitContainer(py::module_& module) {
  py::class_<ControlObject, DispatchObject, std::shared_ptr<ControlObject>> control(
      module, "Control", CollectorSlots<ControlObject, VisitControl, ClearControl>(),
      "A control on a Container: its properties as attributes, its methods as calls. Made by "
      "Container.add.");
  control
      .def_static("__new__",
                  [](const py::args&, const py::kwargs&) -> py::object {
                    throw py::type_error("controls are made by Container.add");
                  })
      .def_property_readonly(
          "Name", [](const ControlObject& self) { return PythonFromUtf16(self.hosted()->name()); });
  AddOwnClass(reinterpret_cast<PyTypeObject*>(control.ptr()));

  py::class_<ContainerObject>(module, "Container",
                              CollectorSlots<ContainerObject, VisitContainer, ClearContainer>(),
                              "The headless host: controls without a screen, a virtual clock, "
                              "and logs of events, notices and errors.")
      .def(py::init<bool, py::object>(), py::arg("user_mode") = true, py::arg("now") = py::none())
      .def(
          "add",
          [](const py::object& self, const std::string& prog_id, const py::str& name,
             py::object events, py::object properties) {
            return self.cast<ContainerObject&>().Add(self, prog_id, name, std::move(events),
                                                     std::move(properties));
          },
          py::arg("prog_id"), py::arg("name"), py::arg("events") = py::none(),
          py::arg("properties") = py::none())
      .def(
          "control",
          [](const py::object& self, const py::str& name) {
            return self.cast<ContainerObject&>().Control(self, name);
          },
          py::arg("name"))
      .def_property_readonly("controls", &ContainerObject::ControlNames)
      .def("click", &ContainerObject::Click, py::arg("control"), py::arg("widget_name"))
      .def("type_text", &ContainerObject::TypeText, py::arg("control"), py::arg("widget_name"),
           py::arg("text"))
      .def("press_access_key", &ContainerObject::PressAccessKey, py::arg("control"),
           py::arg("letter"))
      .def("press_space", &ContainerObject::PressSpace, py::arg("control"))
      .def("focus", &ContainerObject::Focus, py::arg("control"), py::arg("widget_name"))
      .def("focused", &ContainerObject::Focused, py::arg("control"))
      .def(
          "tab", [](ContainerObject& self, py::handle control) { return self.Tab(control, false); },
          py::arg("control"))
      .def(
          "shift_tab",
          [](ContainerObject& self, py::handle control) { return self.Tab(control, true); },
          py::arg("control"))
      .def("tab_order", &ContainerObject::TabOrder, py::arg("control"))
      .def("widget", &ContainerObject::Widget, py::arg("control"), py::arg("widget_name"))
      .def("resize", &ContainerObject::Resize, py::arg("control"), py::arg("width"),
           py::arg("height"))
      .def("extent", &ContainerObject::Extent, py::arg("control"))
      .def("save", &ContainerObject::Save, py::arg("control"), py::arg("as_text") = false)
      .def("remove", &ContainerObject::Remove, py::arg("control"))
      .def("close", &ContainerObject::Close,
           "Removes every control (their Terminate runs); the container then refuses add().")
      .def_property_readonly("closed", &ContainerObject::closed)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](ContainerObject& self, const py::args&) { self.Close(); })
      .def("set_user_mode", &ContainerObject::SetUserMode, py::arg("control"), py::arg("flag"))
      .def_property("now", &ContainerObject::Now, &ContainerObject::SetNow)
      .def("advance", &ContainerObject::Advance, py::arg("seconds"))
      .def_property_readonly("user_mode", &ContainerObject::user_mode)
      .def_property_readonly("events", &ContainerObject::Events)
      .def_property_readonly("notices", &ContainerObject::Notices)
      .def_property_readonly("host_errors", &ContainerObject::HostErrors);
}

}  // namespace python_client
