/*
 * Gives Python the functions that choose and read the registry file, run a library's registration
 * and show type libraries as plain data. The functions make a Registry when called instead of
 * keeping one, so a change made by UseRegistry counts for later calls. Look-ups of a class go
 * through FindRegisteredClass, which returns the opened library together with a pointer into its
 * description. Callers hold that result while they copy names, numbers and texts into Python
 * objects, because the description belongs to the library. Errors found here leave through Fail as
 * a ComError.
 */
#include "python/registry_functions.h"

#include <fcntl.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "automation/error.h"
#include "automation/guid.h"
#include "automation/host/library_registration.h"
#include "automation/hresult.h"
#include "automation/registry/safe_file.h"
#include "python/com_error.h"

namespace python_client {

using automation::ComError;
using automation::Registry;
using automation::RegistryEntry;
namespace error_number = automation::error_number;

namespace {

using automation::error_number::kPathFileAccessError;
using automation::error_number::kPathNotFound;

// Takes UTF-8 and converts it to the UTF-16 that ComError holds. Being noreturn, it lets a
// function such as FindRegisteredClass end in a call of it without a return value.
[[noreturn]] void Fail(int32_t number, const std::string& description) {
  throw ComError(number, kModuleErrorSource, automation::Utf16FromUtf8(description));
}

// For messages: quotation marks inside the text are not escaped.
std::string Quote(const std::string& text) {
  return "\"" + text + "\"";
}

// Resolves a relative path against the current folder and removes "." and ".." as text, without
// asking the file system: "/a/b/../c" becomes "/a/c" even if b is a symbolic link. The file need
// not exist.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) Fail(kPathFileAccessError, "The path is empty.");
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error)
    Fail(kPathFileAccessError,
         "The path " + Quote(path) + " cannot be made absolute: " + error.message());
  return absolute.lexically_normal().string();
}

// Makes the registry file when it is missing (an empty file is an empty registry), then checks
// that what is there reads as a registry. Its folder must exist: a mistyped folder would
// otherwise become a tree of new folders with an empty registry in it, and every class would
// seem unregistered.
std::string UseRegistry(const std::string& requested) {
  // Made absolute because the path is kept in the environment, where a later change of the current
  // folder, or a child process started elsewhere, would give a relative one another meaning.
  std::string path = AbsolutePath(requested);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  // With an error code this gives false for a missing folder as well as for one that cannot be
  // examined. The second query just picks the wording of the message.
  if (!std::filesystem::is_directory(parent, error)) {
    const bool exists = std::filesystem::exists(parent, error);
    Fail(kPathNotFound, "The folder " + Quote(parent.string()) + " of the registry file " +
                            (exists ? "is not a folder."
                                    : "does not exist; make it first (the "
                                      "registry file itself is made when "
                                      "missing)."));
  }
  // O_EXCL: a registry that another process made in the meantime is left as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Creating the file was the whole purpose, so the descriptor is closed unused. EEXIST is the
  // normal case of a registry that is already there.
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    Fail(kPathFileAccessError,
         "The registry file " + Quote(path) + " cannot be made: " + std::strerror(errno));
  }
  // An existing folder also makes the exclusive open fail with EEXIST, so it gets past the test
  // above and is caught here.
  if (std::filesystem::is_directory(path, error)) {
    Fail(kPathFileAccessError, "The registry path " + Quote(path) + " is a folder, not a file.");
  }
  // Comes before the environment is changed: if loading throws, the process goes on with the
  // registry it used before.
  Registry(path).Load();  // a damaged file is reported now, naming its line
  // Through os.environ, so that the process environment (read by the libraries' own
  // registration and by Registry()) and Python's view of it, passed to child processes, agree.
  py::module_::import("os").attr("environ")["AUTOMATION_REGISTRY"] = path;
  return path;
}

// Compares paths as exact text, so the argument must have the form in which the registry stores
// it. Returns an empty list when nothing matches.
std::vector<std::string> ProgIdsOf(const std::string& library_path) {
  std::vector<std::string> prog_ids;
  for (const RegistryEntry& entry : Registry().Load()) {
    if (entry.library_path == library_path) prog_ids.push_back(entry.prog_id);
  }
  return prog_ids;
}

// Calls the library's own registration (`unregister` false) or unregistration; returns the
// ProgIDs the registry then holds for it.
std::vector<std::string> RunRegistration(const std::string& requested, bool unregister) {
  // The library is named by its absolute path, so the result does not depend on the current folder
  // later.
  const std::string path = AbsolutePath(requested);
  if (unregister) {
    automation::UnregisterLibraryFile(path);
    // Reads the registry again after the unregistration. RegisteredLibraryPath supplies the path
    // to compare with the stored entries.
    return ProgIdsOf(automation::RegisteredLibraryPath(path));
  }
  std::vector<std::string> prog_ids;
  // Here the ProgIDs come from the registration's own result, without reading the registry again.
  for (const RegistryEntry& entry : automation::RegisterLibraryFile(path).entries)
    prog_ids.push_back(entry.prog_id);
  return prog_ids;
}

// A property that can be read and written gives two rows of the same name, one "get" and one
// "put", since the description lists them as separate members.
py::list Members(const std::string& prog_id_or_clsid) {
  // Kept in a local variable to the end of the function, because iface and its members are reached
  // through the library it holds.
  const RegisteredClass registered = FindRegisteredClass(Registry(), prog_id_or_clsid);
  py::list members;
  const automation::InterfaceDescription* iface = registered.description->default_interface;
  // A class without a default interface gives an empty list, not an error.
  if (iface == nullptr) return members;
  for (uint32_t i = 0; i < iface->member_count; ++i) {
    const automation::MemberDescription& member = iface->members[i];
    const char* kind = member.kind == automation::MemberKind::kMethod        ? "method"
                       : member.kind == automation::MemberKind::kPropertyGet ? "get"
                                                                             : "put";
    members.append(py::make_tuple(member.name, member.dispid, kind,
                                  automation::TypeName(member.type, member.type_name)));
  }
  return members;
}

// Whatever is neither a method nor a get counts as a put.
const char* KindText(automation::MemberKind kind) {
  return kind == automation::MemberKind::kMethod        ? "method"
         : kind == automation::MemberKind::kPropertyGet ? "get"
                                                        : "put";
}

// Help texts may be null in a description. pybind11 would turn a null text into None; with this
// the Python side gets a string in either case.
const char* TextOrEmpty(const char* text) {
  return text ? text : "";
}

// Copies the whole interface, so the dict stays usable after the library is released. Members and
// parameters keep the order of the description.
py::dict InterfaceAsDict(const automation::InterfaceDescription& iface) {
  py::list members;
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    const automation::MemberDescription& member = iface.members[i];
    py::list params;
    for (uint32_t j = 0; j < member.param_count; ++j) {
      const automation::ParamDescription& param = member.params[j];
      py::dict entry;
      entry["name"] = param.name;
      entry["type"] = automation::TypeName(param.type, param.type_name);
      // by_reference and out are reported separately: a by-reference parameter without the FOUT
      // flag has by_reference true and out false.
      entry["by_reference"] = param.by_reference;
      entry["optional"] = (param.flags & automation::PARAMFLAG_FOPT) != 0;
      entry["out"] = (param.flags & automation::PARAMFLAG_FOUT) != 0;
      params.append(entry);
    }
    py::dict entry;
    entry["name"] = member.name;
    entry["dispid"] = member.dispid;
    entry["kind"] = KindText(member.kind);
    // A member without a value is shown as "void" instead of being passed to TypeName.
    entry["type"] = member.type == automation::VT_EMPTY
                        ? std::string("void")
                        : automation::TypeName(member.type, member.type_name);
    entry["params"] = params;
    entry["flags"] = member.flags;
    entry["help"] = TextOrEmpty(member.help_string);
    members.append(entry);
  }
  py::dict result;
  result["name"] = iface.name;
  result["iid"] = automation::GuidToString(iface.iid);
  result["flags"] = iface.flags;
  result["help"] = TextOrEmpty(iface.help_string);
  result["members"] = members;
  return result;
}

// The whole type library of a registered class, as plain data: what automation.makepy writes
// a typed module from.
py::dict TypeLibrary(const std::string& prog_id_or_clsid) {
  const Registry registry;
  const RegisteredClass registered = FindRegisteredClass(registry, prog_id_or_clsid);
  // Loaded once for all classes; the loop below searches this list for each class's ProgID.
  const std::vector<RegistryEntry> entries = registry.Load();
  // Cannot be null here: FindRegisteredClass returns only after it has found the class in this
  // very description.
  const automation::TypeLibraryDescription* types = registered.library.description().type_library;
  py::dict result;
  result["name"] = types->name;
  result["libid"] = automation::GuidToString(types->libid);
  result["version"] = py::make_tuple(types->major_version, types->minor_version);
  result["help"] = TextOrEmpty(types->help_string);
  py::list classes, interfaces, enums;
  for (uint32_t i = 0; i < types->class_count; ++i) {
    const automation::ClassDescription& made = types->classes[i];
    py::dict entry;
    entry["name"] = made.name;
    entry["clsid"] = automation::GuidToString(made.clsid);
    // The ProgID it is registered under (the library file's name, dot, the class name).
    entry["prog_id"] = py::none();
    // Matches by CLSID. A class of the library that is not registered keeps None; if several
    // entries have the same CLSID, the last one's ProgID stays.
    for (const RegistryEntry& registered_entry : entries) {
      if (registered_entry.clsid == made.clsid) entry["prog_id"] = registered_entry.prog_id;
    }
    // None when the class declares no default interface. The conversion to py::object gives both
    // branches of the conditional a common type.
    entry["default_interface"] =
        made.default_interface ? py::object(py::str(made.default_interface->name)) : py::none();
    // The interface of the events the class fires, or None if it declares none.
    entry["source_interface"] =
        made.default_source ? py::object(py::str(made.default_source->name)) : py::none();
    entry["control"] = (made.flags & automation::TYPEFLAG_FCONTROL) != 0;
    entry["help"] = TextOrEmpty(made.help_string);
    classes.append(entry);
  }
  for (uint32_t i = 0; i < types->interface_count; ++i) {
    // Unlike the classes and enumerations, the interfaces are an array of pointers, hence the
    // dereference.
    interfaces.append(InterfaceAsDict(*types->interfaces[i]));
  }
  for (uint32_t i = 0; i < types->enum_count; ++i) {
    const automation::EnumDescription& enumeration = types->enums[i];
    py::list members;
    for (uint32_t j = 0; j < enumeration.member_count; ++j) {
      // Each enumeration member becomes (name, value, help), in declared order.
      members.append(py::make_tuple(enumeration.members[j].name, enumeration.members[j].value,
                                    TextOrEmpty(enumeration.members[j].help_string)));
    }
    py::dict entry;
    entry["name"] = enumeration.name;
    entry["help"] = TextOrEmpty(enumeration.help_string);
    entry["members"] = members;
    enums.append(entry);
  }
  result["classes"] = classes;
  result["interfaces"] = interfaces;
  result["enums"] = enums;
  // The registered class itself.
  result["class"] = registered.description->name;
  return result;
}

// Every enumeration member of the class's type library, by name.
py::dict Constants(const std::string& prog_id_or_clsid) {
  const RegisteredClass registered = FindRegisteredClass(Registry(), prog_id_or_clsid);
  py::dict constants;
  // Not null, for the class was found in this description.
  const automation::TypeLibraryDescription* types = registered.library.description().type_library;
  for (uint32_t i = 0; i < types->enum_count; ++i) {
    const automation::EnumDescription& enumeration = types->enums[i];
    for (uint32_t j = 0; j < enumeration.member_count; ++j) {
      constants[enumeration.members[j].name] = enumeration.members[j].value;
    }
  }
  return constants;
}

}  // namespace

// Finds the registry entry, opens its library and searches the type description for the entry's
// CLSID. The result carries the library along with the class pointer; a caller that keeps the
// pointer must keep the library too.
RegisteredClass FindRegisteredClass(const Registry& registry, std::string_view prog_id_or_clsid) {
  const std::string name(prog_id_or_clsid);
  std::optional<RegistryEntry> entry = registry.Find(prog_id_or_clsid);
  // The message names the registry file as well, since a class that seems missing may just be
  // registered in another one.
  if (!entry) {
    Fail(error_number::kCantCreateObject, "No class is registered under " + Quote(name) +
                                              " (registry " + Quote(registry.path()) + ").");
  }
  automation::LoadedLibrary library = automation::LoadedLibrary::Open(entry->library_path);
  const automation::TypeLibraryDescription* types = library.description().type_library;
  // The test of `types` covers a library without a type description: the loop is skipped and the
  // error below is raised.
  for (uint32_t i = 0; types && i < types->class_count; ++i) {
    // `types` was read before the library is moved, and it points to the description, not into the
    // local handle, so the class pointer is still good after the move.
    if (types->classes[i].clsid == entry->clsid) return {std::move(library), &types->classes[i]};
  }
  // Reached when the registry and the library disagree, for example when the file now at that path
  // describes other classes than the registered one.
  Fail(error_number::kCantCreateObject,
       Quote(name) + " is registered with the library " + Quote(entry->library_path) +
           ", whose type description has no class " + automation::GuidToString(entry->clsid) + ".");
}

// Adds the functions to the module. The lists of strings returned by register and unregister rely
// on pybind11/stl.h for their conversion to Python lists.
void InitRegistryFunctions(py::module_& module) {
  module.def("use_registry", &UseRegistry, py::arg("path"),
             "Uses this registry file for the process from now on (made when missing; its folder "
             "must exist, else ComError 76); returns its absolute path.");
  // Asked at each call, so it shows the effect of an earlier use_registry.
  module.def(
      "registry_path", [] { return Registry::DefaultPath(); }, "The registry file in use.");
  module.def(
      "save_file",
      [](const std::string& path, const std::string& text) {
        // Gives errors of the write the module's own error source, the same one Fail uses.
        automation::FileWriteOptions options;
        options.error_source = kModuleErrorSource;
        automation::WriteFileSafely(path, text, options);
      },
      py::arg("path"), py::arg("text"),
      "Writes text (UTF-8) to the file as every tool saves one: whole or not at all, through a "
      "temporary file beside it that no planted link can redirect; raises ComError 75 naming "
      "the file.");
  // The wrapper fixes the second argument of RunRegistration, so Python sees a function of the
  // path alone; unregister does the same with true.
  module.def(
      "register", [](const std::string& path) { return RunRegistration(path, false); },
      py::arg("library_path"),
      "Calls the library's own registration; returns the ProgIDs it registered.");
  module.def(
      "unregister", [](const std::string& path) { return RunRegistration(path, true); },
      py::arg("library_path"),
      "Calls the library's own unregistration; returns the ProgIDs it left (none).");
  module.def(
      "registered",
      [] {
        py::list entries;
        // Reads the file at each call, so registrations made by another process since the last
        // call are included.
        for (const RegistryEntry& entry : Registry().Load()) {
          entries.append(py::make_tuple(entry.prog_id, automation::GuidToString(entry.clsid),
                                        entry.library_path));
        }
        return entries;
      },
      "Every registered class as (ProgID, CLSID, library path).");
  module.def("constants", &Constants, py::arg("prog_id_or_clsid"),
             "The enumeration members of the class's type library, as a dict name -> value.");
  module.def("members", &Members, py::arg("prog_id_or_clsid"),
             "The default interface's members in slot order as (name, dispid, kind, type), kind "
             "being \"method\", \"get\" or \"put\".");
  module.def("type_library", &TypeLibrary, py::arg("prog_id_or_clsid"),
             "The registered class's whole type library as plain data: name, libid, version, "
             "classes, interfaces (members with parameters, types and help) and enumerations; "
             "'class' names the class asked for.");
}

}  // namespace python_client
