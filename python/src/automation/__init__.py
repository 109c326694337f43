"""Late binding to the expense components, typed early binding, events, and a container
without a screen for their controls.

The extension module automation._automation holds the calls into the runtime; this package
re-exports it with the parts written in Python: the listing of a class's events, and events
on any object (WithEvents, DispatchWithEvents).
"""

import collections

from automation._automation import *  # noqa: F401,F403  (the module's public names)
from automation._automation import __version__, _advise, Dispatch, type_library

EventMember = collections.namedtuple("EventMember", "name dispid handler params")
EventMember.__doc__ = """One event of a class's source interface: its name, its DISPID, the
handler method that receives it ("OnValidateData(Response, Change)") and its parameters as
(name, type, mode) tuples in the order they are passed, mode "in" or "in/out" (a handler
answers the first "in/out" one by returning a value)."""


def events(prog_id_or_clsid):
    """The events of the class (its source interface) in slot order, as EventMember tuples;
    [] for a class without events."""
    library = type_library(prog_id_or_clsid)
    made = next(c for c in library["classes"] if c["name"] == library["class"])
    source = made["source_interface"]
    if source is None:
        return []
    interface = next(i for i in library["interfaces"] if i["name"] == source)
    listing = []
    for member in interface["members"]:
        params = tuple((p["name"], p["type"], "in/out" if p["by_reference"] else "in")
                       for p in member["params"])
        handler = "On%s(%s)" % (member["name"], ", ".join(p[0] for p in params))
        listing.append(EventMember(member["name"], member["dispid"], handler, params))
    return listing


def WithEvents(obj, handler):
    """Delivers the events of `obj` (a Dispatch or a Control whose class has events) to the
    methods On<Event> of `handler`, a class (made without arguments) or an object, and returns
    that handler object. Events flow while `obj` lives and is not closed; `obj` keeps the
    handler. A handler's ComError goes back to the object that fired; any other exception is
    reported as unraisable (sys.unraisablehook) and reaches the object as error 440."""
    target = handler() if isinstance(handler, type) else handler
    _advise(obj, target)
    obj.__dict__.setdefault("_event_handlers", []).append(target)
    return target


def DispatchWithEvents(prog_id_or_clsid, handler_class):
    """Creates the object and makes it its own event handler: the result is of a class derived
    from the object's interface class that has the attributes of `handler_class` (its methods,
    class attributes and __init__, which runs without arguments before the events are
    advised). Members of the object take precedence over the handler's attributes of the same
    name; state the handler keeps in self lives in the instance. The result is an instance of
    the interface class, not of `handler_class` (the object's storage is the runtime's)."""
    obj = Dispatch(prog_id_or_clsid)
    interface_class = type(obj)
    attributes = {}
    for base in reversed(handler_class.__mro__[:-1]):  # object's own attributes stay out
        for name, value in vars(base).items():
            if name not in ("__dict__", "__weakref__", "__slots__", "__module__", "__qualname__"):
                attributes[name] = value
    for name in vars(interface_class):
        attributes.pop(name, None)  # the members win
    attributes.update(__slots__=(), __module__=handler_class.__module__,
                      __doc__=handler_class.__doc__ or interface_class.__doc__)
    obj.__class__ = type(handler_class.__name__, (interface_class,), attributes)
    if "__init__" in attributes:
        attributes["__init__"](obj)
    WithEvents(obj, obj)
    return obj
