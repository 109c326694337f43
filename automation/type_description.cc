/*
 * Answers look-ups over the constant type descriptions and renders a whole library as text. The
 * look-ups scan an interface's members in slot order and return pointers into the description
 * itself, so a result lives as long as that data. The text is built by small formatters that
 * append to one string, from the library's attributes through enumerations and classes to
 * interfaces and their members. Nothing here changes a description or keeps state between calls.
 */
#include "automation/type_description.h"

#include <string>

#include "automation/ascii.h"
#include "automation/hex.h"

namespace automation {

namespace {

// The separator depends on `out` being empty, so each flag list has to be built in a string of its
// own and not straight into the report.
void AppendFlag(std::string* out, bool present, const char* name) {
  if (!present) return;
  if (!out->empty()) *out += ", ";
  *out += name;
}

std::string LibraryFlagsText(uint32_t flags) {
  std::string text;
  AppendFlag(&text, flags & LIBFLAG_FRESTRICTED, "restricted");
  AppendFlag(&text, flags & LIBFLAG_FCONTROL, "control");
  AppendFlag(&text, flags & LIBFLAG_FHIDDEN, "hidden");
  return text.empty() ? "none" : text;
}

// Flags appear in the order of these calls, not the order they were combined in:
// kClassInterfaceFlags gives "hidden, dual, nonextensible, oleautomation, dispatchable".
std::string TypeFlagsText(uint32_t flags) {
  std::string text;
  AppendFlag(&text, flags & TYPEFLAG_FAPPOBJECT, "appobject");
  AppendFlag(&text, flags & TYPEFLAG_FCANCREATE, "cancreate");
  AppendFlag(&text, flags & TYPEFLAG_FHIDDEN, "hidden");
  AppendFlag(&text, flags & TYPEFLAG_FCONTROL, "control");
  AppendFlag(&text, flags & TYPEFLAG_FDUAL, "dual");
  AppendFlag(&text, flags & TYPEFLAG_FNONEXTENSIBLE, "nonextensible");
  AppendFlag(&text, flags & TYPEFLAG_FOLEAUTOMATION, "oleautomation");
  AppendFlag(&text, flags & TYPEFLAG_FDISPATCHABLE, "dispatchable");
  return text.empty() ? "none" : text;
}

// Returns an empty string, not "none", when no flag is set; FormatMember then leaves out the
// brackets.
std::string MemberFlagsText(uint32_t flags) {
  std::string text;
  AppendFlag(&text, flags & FUNCFLAG_FRESTRICTED, "restricted");
  AppendFlag(&text, flags & FUNCFLAG_FSOURCE, "source");
  AppendFlag(&text, flags & FUNCFLAG_FBINDABLE, "bindable");
  AppendFlag(&text, flags & FUNCFLAG_FREQUESTEDIT, "requestedit");
  AppendFlag(&text, flags & FUNCFLAG_FDISPLAYBIND, "displaybind");
  AppendFlag(&text, flags & FUNCFLAG_FDEFAULTBIND, "defaultbind");
  AppendFlag(&text, flags & FUNCFLAG_FHIDDEN, "hidden");
  AppendFlag(&text, flags & FUNCFLAG_FNONBROWSABLE, "nonbrowsable");
  return text;
}

// The direction follows from by_reference where the flags don't give it: with no flags, a by-value
// parameter is "in" and a by-reference one "out". The flags can only add to that, so a
// by-reference parameter marked PARAMFLAG_FIN reads "in, out".
std::string ParamModeText(const ParamDescription& param) {
  std::string text;
  AppendFlag(&text, (param.flags & PARAMFLAG_FIN) || !param.by_reference, "in");
  AppendFlag(&text, (param.flags & PARAMFLAG_FOUT) || param.by_reference, "out");
  AppendFlag(&text, param.flags & PARAMFLAG_FRETVAL, "retval");
  AppendFlag(&text, param.flags & PARAMFLAG_FOPT, "optional");
  return text;
}

const char* KindText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kMethod:
      return "method";
    case MemberKind::kPropertyGet:
      return "propget";
    case MemberKind::kPropertyPut:
      return "propput";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

std::string Quoted(const char* text) {
  return std::string("\"") + (text ? text : "") + "\"";
}
// A std::string must not be made from a null pointer, so a null name gets a placeholder. An empty
// name stays empty.
std::string NameOr(const char* name) {
  return name ? name : "(unnamed)";
}

std::string VersionText(uint16_t major, uint16_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

// `slot` is the position in the member array, while the id is the DISPID, which the get and put of
// a property share. A by-reference VT_I4 parameter Value, flagged in and out and without a type
// name, prints as "[in, out] Long* Value".
void FormatMember(const MemberDescription& member, uint32_t slot, std::string* out) {
  *out += "    [" + std::to_string(slot) + "] id(" +
          HexText32(static_cast<uint32_t>(member.dispid)) + ") " + KindText(member.kind) + " " +
          NameOr(member.name) + "(";
  for (uint32_t i = 0; i < member.param_count; ++i) {
    const ParamDescription& param = member.params[i];
    if (i > 0) *out += ", ";
    *out += "[" + ParamModeText(param) + "] " + TypeName(param.type, param.type_name) +
            (param.by_reference ? "* " : " ") + NameOr(param.name);
  }
  *out += ")";
  // A put has no result; its value type already shows as its last parameter.
  if (member.kind != MemberKind::kPropertyPut) {
    *out += member.type == VT_EMPTY ? " As void" : " As " + TypeName(member.type, member.type_name);
  }
  const std::string flags = MemberFlagsText(member.flags);
  if (!flags.empty()) *out += " [" + flags + "]";
  if (member.help_string) *out += " helpstring " + Quoted(member.help_string);
  *out += "\n";
}

void FormatInterface(const InterfaceDescription& iface, std::string* out) {
  *out += "dispinterface " + NameOr(iface.name) + " " +
          VersionText(iface.major_version, iface.minor_version) + " " + GuidToString(iface.iid) +
          "\n";
  *out += "  flags: " + TypeFlagsText(iface.flags) + "\n";
  if (iface.help_string) *out += "  helpstring " + Quoted(iface.help_string) + "\n";
  *out += "  members: " + std::to_string(iface.member_count) + "\n";
  for (uint32_t slot = 0; slot < iface.member_count; ++slot)
    FormatMember(iface.members[slot], slot, out);
}

}  // namespace

// A null `b` matches nothing, not even an empty `a`, so unnamed members are never found by name.
bool NameEquals(std::u16string_view a, const char* b) {
  if (b == nullptr) return false;
  // Names are ASCII in practice: compare them without decoding. A name with other characters is
  // decoded first; only ASCII letters fold, the rest compare exactly.
  size_t i = 0;
  for (; b[i] != '\0'; ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss
    // the test below.
    const auto byte = static_cast<unsigned char>(b[i]);
    if (byte >= 0x80) {
      // Starts again from the beginning of `b`, because byte positions no longer match UTF-16
      // positions after a multi-byte character. The sizes are compared after decoding for the same
      // reason.
      const std::u16string decoded = Utf16FromUtf8(b);
      if (decoded.size() != a.size()) return false;
      for (size_t k = 0; k < a.size(); ++k)
        if (AsciiLower(a[k]) != AsciiLower(decoded[k])) return false;
      return true;
    }
    // The length test comes first, so `a` is never read past its end when it is the shorter name.
    if (i >= a.size() || AsciiLower(a[i]) != AsciiLower(byte)) return false;
  }
  // All of `b` has matched here, but `a` may go on: "Counter" against "Count" stops with i = 5 and
  // size 7, so they differ.
  return i == a.size();
}

// A property's get and put have the same name, so this gives whichever stands first. Use the
// DISPID of the result with FindMember to reach a particular kind.
const MemberDescription* FindMemberByName(const InterfaceDescription& iface,
                                          std::u16string_view name) {
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    if (NameEquals(name, iface.members[i].name)) return &iface.members[i];
  }
  return nullptr;
}

const MemberDescription* FindMember(const InterfaceDescription& iface, DISPID id, MemberKind kind) {
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    // The DISPID alone is not enough, since a property's get and put share it.
    if (iface.members[i].dispid == id && iface.members[i].kind == kind) return &iface.members[i];
  }
  return nullptr;
}

// Ignores the kind, so it is true for a read-only property's id even though FindMember finds no
// put there. That separates an unknown id from an unsupported kind of access.
bool HasDispid(const InterfaceDescription& iface, DISPID id) {
  for (uint32_t i = 0; i < iface.member_count; ++i) {
    if (iface.members[i].dispid == id) return true;
  }
  return false;
}

std::string TypeName(VARTYPE type, const char* type_name) {
  // An enumeration's name wins over its base type: a VT_I4 with type name "RING_RESPONSE" prints
  // as that, not as "Long".
  if (type_name) return type_name;
  switch (type) {
    case VT_EMPTY:
      return "void";
    case VT_NULL:
      return "Null";
    case VT_I2:
      return "Integer";
    case VT_I4:
      return "Long";
    case VT_R4:
      return "Single";
    case VT_R8:
      return "Double";
    case VT_CY:
      return "Currency";
    case VT_DATE:
      return "Date";
    case VT_BSTR:
      return "String";
    case VT_DISPATCH:
      return "Object";
    case VT_ERROR:
      return "SCODE";
    case VT_BOOL:
      return "Boolean";
    case VT_VARIANT:
      return "Variant";
    case VT_UNKNOWN:
      return "IUnknown";
    case VT_UI1:
      return "Byte";
    case VT_ARRAY | VT_UI1:
      return "Byte()";
    // Types without a name here, such as arrays of anything but bytes, show their number in hex:
    // VT_ARRAY | VT_BSTR becomes "VT_0x2008".
    default: {
      std::string text = "VT_0x";
      AppendHex(text, type, 4);
      return text;
    }
  }
}

std::string FormatTypeLibrary(const TypeLibraryDescription& library) {
  std::string out;
  out += "library " + NameOr(library.name) + " " +
         VersionText(library.major_version, library.minor_version) + " " +
         GuidToString(library.libid) + "\n";
  out += "  lcid: " + std::to_string(library.lcid) + "\n";
  out += "  flags: " + LibraryFlagsText(library.flags) + "\n";
  if (library.help_string) out += "  helpstring " + Quoted(library.help_string) + "\n";

  // Each enumeration, class and interface starts with its own line break, which leaves a blank
  // line between blocks and none at the end.
  for (uint32_t e = 0; e < library.enum_count; ++e) {
    const EnumDescription& description = library.enums[e];
    out += "\nenum " + NameOr(description.name) + " " + GuidToString(description.guid) + "\n";
    if (description.help_string) out += "  helpstring " + Quoted(description.help_string) + "\n";
    for (uint32_t m = 0; m < description.member_count; ++m) {
      const EnumMemberDescription& member = description.members[m];
      out += "    " + NameOr(member.name) + " = " + std::to_string(member.value);
      if (member.help_string) out += " helpstring " + Quoted(member.help_string);
      out += "\n";
    }
  }

  for (uint32_t c = 0; c < library.class_count; ++c) {
    const ClassDescription& description = library.classes[c];
    out += "\ncoclass " + NameOr(description.name) + " " +
           VersionText(description.major_version, description.minor_version) + " " +
           GuidToString(description.clsid) + "\n";
    out += "  flags: " + TypeFlagsText(description.flags) + "\n";
    if (description.help_string) out += "  helpstring " + Quoted(description.help_string) + "\n";
    out += "  misc status: " + HexText32(description.misc_status) + "\n";
    if (description.toolbox_bitmap != 0)
      out += "  toolbox bitmap: " + std::to_string(description.toolbox_bitmap) + "\n";
    // Only the interface's name is given here. Its members are printed by the loop below, and only
    // if the interface is also listed in library.interfaces.
    if (description.default_interface)
      out += "  [default] interface " + NameOr(description.default_interface->name) + "\n";
    if (description.default_source)
      out += "  [default, source] dispinterface " + NameOr(description.default_source->name) + "\n";
  }

  for (uint32_t i = 0; i < library.interface_count; ++i) {
    // Skipped before the line break is added, so a null entry leaves no stray blank line.
    if (library.interfaces[i] == nullptr) continue;
    out += "\n";
    FormatInterface(*library.interfaces[i], &out);
  }
  return out;
}

}  // namespace automation
