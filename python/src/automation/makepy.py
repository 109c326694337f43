"""Writes a typed Python module for a type library: early binding.

    python3 -m automation.makepy Ledgerkit.ExpenseDetail            # into the cache (gencache)
    python3 -m automation.makepy Spendpanel.ctlExpenseDetail -o spendpanel.py

The module has, for the library of the class named:
  - each enumeration as an enum.IntEnum (EXP_RESPONSE_TYPE.expCancel == 1);
  - each dispatch interface as a class with real properties (a setter only where the
    interface has a put) and methods with typed, positional parameters and docstrings; it
    wraps a late-bound automation.Dispatch (`._obj`), which makes the calls;
  - each event interface as a handler base class whose On<Event> methods carry the event's
    parameter names in order, to subclass and pass to automation.WithEvents or to a
    Container's add(events=...);
  - each class as a subclass of its default interface that creates the object by its ProgID
    (`ExpenseDetail()`), or wraps one that exists (`ExpenseDetail(dispatch)`).

The late-bound path stays as it is; the generated classes are a typed face over it.
"""

import argparse
import keyword
import os
import sys
import textwrap

import automation

# Python annotations of the Automation types, as the generated module spells them.
_ANNOTATIONS = {
    "String": "str",
    "Long": "int",
    "Integer": "int",
    "Byte": "int",
    "Boolean": "bool",
    "Single": "float",
    "Double": "float",
    "Currency": "decimal.Decimal",
    "Date": "datetime.datetime",
    "Variant": "typing.Any",
    "Object": "typing.Any",
    "void": "None",
}


def _identifier(name):
    """A Python identifier for a name of the type library (a keyword gets a trailing _)."""
    if not name.isidentifier():
        raise ValueError("the type library name %r is no Python identifier" % name)
    return name + "_" if keyword.iskeyword(name) else name


def _class_name(name):
    """An interface's name as a module-level class name: leading underscores would make the
    name private (and two of them are mangled inside class bodies), so they become a suffix:
    _ExpenseDetail -> ExpenseDetail_Interface, __ctlExpenseDetail -> ctlExpenseDetail_Events."""
    stripped = name.lstrip("_")
    if name.startswith("__"):
        return _identifier(stripped + "_Events")
    if name.startswith("_"):
        return _identifier(stripped + "_Interface")
    return _identifier(name)


def _docstring(text, indent):
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    paragraphs = text.split("\n\n")
    lines = []
    for number, paragraph in enumerate(paragraphs):
        if number:
            lines.append("")
        lines.extend(textwrap.wrap(paragraph, width=96 - len(indent) - 3) or [""])
    body = "\n".join((indent + line.rstrip()) if line.strip() else "" for line in lines).lstrip()
    return '%s"""%s"""\n' % (indent, body + ("\n" + indent if len(lines) > 1 else ""))


class _Writer:
    def __init__(self, library, enum_names):
        self.library = library
        self.enum_names = enum_names
        self.lines = []

    def annotation(self, type_name):
        if type_name in self.enum_names:
            return type_name
        return _ANNOTATIONS.get(type_name, "typing.Any")

    def convert_result(self, type_name, expression):
        # An enumeration comes back as its Long; the typed face gives the enumeration member.
        if type_name in self.enum_names:
            return "%s(%s)" % (type_name, expression)
        return expression

    def emit(self, text=""):
        self.lines.append(text)

    def header(self, prog_id):
        library = self.library
        self.emit('"""Typed classes of the type library %s %d.%d (%s).'
                  % (library["name"], library["version"][0], library["version"][1],
                     library["libid"]))
        self.emit("")
        self.emit("Written by automation.makepy from %s; regenerate it rather than edit it." % prog_id)
        if library["help"]:
            self.emit("")
            self.emit(library["help"])
        self.emit('"""')
        self.emit("")
        self.emit("import datetime")
        self.emit("import decimal")
        self.emit("import enum")
        self.emit("import typing")
        self.emit("")
        self.emit("import automation")
        self.emit("")
        self.emit("LIBRARY = %r" % library["name"])
        self.emit("LIBID = %r" % library["libid"])
        self.emit("VERSION = %r" % (tuple(library["version"]),))
        self.emit("GENERATOR_VERSION = %r" % automation.__version__)

    def enumeration(self, enumeration):
        self.emit("")
        self.emit("")
        self.emit("class %s(enum.IntEnum):" % _identifier(enumeration["name"]))
        self.emit(_docstring(enumeration["help"] or "The enumeration %s." % enumeration["name"],
                             "    ").rstrip("\n"))
        for name, value, _ in enumeration["members"]:
            self.emit("    %s = %d" % (_identifier(name), value))

    def interface(self, interface):
        name = _class_name(interface["name"])
        self.emit("")
        self.emit("")
        self.emit("class %s:" % name)
        doc = "The dispatch interface %s (%s)." % (interface["name"], interface["iid"])
        if interface["help"]:
            doc += "\n\n" + interface["help"]
        doc += ("\n\nWraps a late-bound automation.Dispatch (._obj), which makes every call; "
                "close() and with release it.")
        self.emit(_docstring(doc, "    ").rstrip("\n"))
        self.emit("")
        self.emit("    IID = %r" % interface["iid"])
        self.emit("")
        self.emit("    def __init__(self, obj: automation.Dispatch) -> None:")
        self.emit("        self._obj = obj")
        self.emit("")
        self.emit("    def close(self) -> None:")
        self.emit('        """Releases the object now."""')
        self.emit("        self._obj.close()")
        self.emit("")
        self.emit('    def __enter__(self) -> "%s":' % name)
        self.emit("        return self")
        self.emit("")
        self.emit("    def __exit__(self, *exc: typing.Any) -> None:")
        self.emit("        self._obj.close()")
        self.emit("")
        self.emit("    def __repr__(self) -> str:")
        self.emit('        return "<%s %%r>" %% (self._obj,)' % name)
        for entry in _by_name(interface["members"]):
            if entry["method"]:
                self.method(entry["method"])
            else:
                self.property(entry)

    def method(self, member):
        parameters, names = ["self"], []
        for param in member["params"]:
            text = "%s: %s" % (_identifier(param["name"]), self.annotation(param["type"]))
            if param["optional"]:
                text += " = None"
            parameters.append(text)
            names.append(_identifier(param["name"]))
        if len(parameters) > 1:
            parameters.append("/")  # positional, as the dispatch interface takes them
        result = self.annotation(member["type"])
        self.emit("")
        self.emit("    def %s(%s) -> %s:" % (_identifier(member["name"]), ", ".join(parameters),
                                            result))
        listing = ", ".join(_describe_param(p) for p in member["params"])
        doc = "%s(%s) -> %s, DISPID 0x%08X." % (member["name"], listing, member["type"],
                                                member["dispid"] & 0xFFFFFFFF)
        if member["help"]:
            doc += "\n\n" + member["help"]
        self.emit(_docstring(doc, "        ").rstrip("\n"))
        call = "self._obj.%s(%s)" % (member["name"], ", ".join(names))
        if member["type"] == "void":
            self.emit("        %s" % call)
        else:
            self.emit("        return %s" % self.convert_result(member["type"], call))

    def property(self, entry):
        get, put = entry["get"], entry["put"]
        described = get or put
        type_name = get["type"] if get else (put["params"][-1]["type"] if put["params"]
                                               else put["type"])
        annotation = self.annotation(type_name)
        name = _identifier(described["name"])
        access = "read and write" if get and put else ("read-only" if get else "write-only")
        doc = "%s property, %s, DISPID 0x%08X." % (type_name, access,
                                                   described["dispid"] & 0xFFFFFFFF)
        if described["help"]:
            doc += "\n\n" + described["help"]
        self.emit("")
        self.emit("    @property")
        self.emit("    def %s(self) -> %s:" % (name, annotation))
        self.emit(_docstring(doc, "        ").rstrip("\n"))
        if get:
            self.emit("        return %s" % self.convert_result(type_name,
                                                               "self._obj.%s" % described["name"]))
        else:
            self.emit("        raise automation.ComError(394, \"automation\", "
                      "\"Property '%s' is write-only\")" % described["name"])
        if put:
            self.emit("")
            self.emit("    @%s.setter" % name)
            self.emit("    def %s(self, value: %s) -> None:" % (name, annotation))
            self.emit("        self._obj.%s = value" % described["name"])

    def events(self, interface):
        name = _class_name(interface["name"])
        self.emit("")
        self.emit("")
        self.emit("class %s:" % name)
        doc = ("The events of the source interface %s (%s): a handler base class. Subclass it, "
               "override the On<Event> methods you need, and pass an instance (or the class) to "
               "automation.WithEvents or to Container.add(events=...). A method's result other "
               "than None answers the event's first in/out parameter." % (interface["name"],
                                                                          interface["iid"]))
        self.emit(_docstring(doc, "    ").rstrip("\n"))
        self.emit("")
        self.emit("    IID = %r" % interface["iid"])
        for member in interface["members"]:
            # The arguments arrive as the values they are (an enumeration as its int).
            parameters = ["self"] + ["%s: %s" % (_identifier(p["name"]),
                                                 "int" if p["type"] in self.enum_names
                                                 else self.annotation(p["type"]))
                                     for p in member["params"]]
            answers = any(p["by_reference"] for p in member["params"])
            result = "typing.Any" if answers else "None"
            self.emit("")
            self.emit("    def On%s(%s) -> %s:" % (member["name"], ", ".join(parameters), result))
            listing = ", ".join(_describe_param(p) for p in member["params"])
            doc = "The event %s(%s), DISPID %d." % (member["name"], listing, member["dispid"])
            if answers:
                doc += " Return a value to answer the first in/out parameter."
            if member["help"]:
                doc += "\n\n" + member["help"]
            self.emit(_docstring(doc, "        ").rstrip("\n"))
            self.emit("        return None")

    def coclass(self, made, interfaces):
        base = _class_name(made["default_interface"]) if made["default_interface"] else None
        if base is None:
            return
        self.emit("")
        self.emit("")
        self.emit("class %s(%s):" % (_identifier(made["name"]), base))
        doc = "The class %s (%s)" % (made["name"], made["clsid"])
        if made["prog_id"]:
            doc += ", registered as %s" % made["prog_id"]
        doc += (". %s() creates an instance by its ProgID; %s(dispatch) wraps one that "
                "exists." % (made["name"], made["name"]))
        if made["source_interface"]:
            doc += " Its events: %s." % _class_name(made["source_interface"])
        if made["help"]:
            doc += "\n\n" + made["help"]
        self.emit(_docstring(doc, "    ").rstrip("\n"))
        self.emit("")
        self.emit("    CLSID = %r" % made["clsid"])
        self.emit("    PROG_ID = %r" % made["prog_id"])
        if made["source_interface"]:
            self.emit("    EVENTS = %s" % _class_name(made["source_interface"]))
        self.emit("")
        self.emit("    def __init__(self, obj: typing.Optional[automation.Dispatch] = None) -> None:")
        self.emit("        super().__init__(automation.Dispatch(self.PROG_ID or self.CLSID) "
                  "if obj is None else obj)")


def _describe_param(param):
    mode = "in/out" if param["by_reference"] else ("out" if param["out"] else "in")
    text = "%s: %s" % (param["name"], param["type"])
    if mode != "in":
        text += " [%s]" % mode
    if param["optional"]:
        text += " [optional]"
    return text


def _by_name(members):
    """The members gathered by name, in slot order of their first entry."""
    entries, order = {}, []
    for member in members:
        if member["name"] not in entries:
            entries[member["name"]] = {"get": None, "put": None, "method": None}
            order.append(member["name"])
        entries[member["name"]][member["kind"]] = member
    return [entries[name] for name in order]


def generate(prog_id_or_clsid):
    """The source text of the typed module for the type library of that class."""
    library = automation.type_library(prog_id_or_clsid)
    enum_names = {enumeration["name"] for enumeration in library["enums"]}
    sources = {made["source_interface"] for made in library["classes"]}
    writer = _Writer(library, enum_names)
    writer.header(prog_id_or_clsid)
    for enumeration in library["enums"]:
        writer.enumeration(enumeration)
    interfaces = {interface["name"]: interface for interface in library["interfaces"]}
    for interface in library["interfaces"]:
        if interface["name"] in sources:
            writer.events(interface)
        else:
            writer.interface(interface)
    for made in library["classes"]:
        writer.coclass(made, interfaces)
    writer.emit("")
    return "\n".join(writer.lines)


def module_name(library):
    """The generated module's name for a type library (as type_library() gives it)."""
    return "%s_%s_%d_%d" % (_identifier(library["name"]),
                            library["libid"].strip("{}").replace("-", ""),
                            library["version"][0], library["version"][1])


def write_module(prog_id_or_clsid, path):
    """Writes the module to `path` (replacing it whole, never half-written); returns path."""
    source = generate(prog_id_or_clsid)
    compile(source, path, "exec")  # a generator fault stops here, not at the user's import
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    automation.save_file(path, source)
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m automation.makepy",
        description="Writes a typed Python module for the type library of a registered class.")
    parser.add_argument("class_name", metavar="PROGID_OR_CLSID",
                        help="a registered class, e.g. Ledgerkit.ExpenseDetail")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the module here (default: the generated-module cache, "
                             "where automation.gencache finds it)")
    arguments = parser.parse_args(argv)
    try:
        if arguments.output:
            path = write_module(arguments.class_name, arguments.output)
        else:
            from automation import gencache
            path = gencache.module_path(arguments.class_name, regenerate=True)
    except automation.ComError as error:
        print("makepy: %s" % error, file=sys.stderr)
        return 1
    except OSError as error:
        print("makepy: cannot write the module: %s" % error, file=sys.stderr)
        return 1
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
