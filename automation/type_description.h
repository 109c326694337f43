// Type descriptions: everything a library's type library declares, as constant C-layout data
// compiled into the library. A host reads it through the library's description accessor
// (library_exports.h) or an object's IDispatch::GetTypeInfo; the dispatch implementation is
// driven by it.
//
// Names are UTF-8, compared without regard to case (ASCII letters) when resolving.
#ifndef AUTOMATION_TYPE_DESCRIPTION_H_
#define AUTOMATION_TYPE_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/guid.h"
#include "automation/hresult.h"
#include "automation/variant.h"

namespace automation {

// Library flags.
constexpr uint32_t LIBFLAG_FRESTRICTED = 0x1;
constexpr uint32_t LIBFLAG_FCONTROL = 0x2;
constexpr uint32_t LIBFLAG_FHIDDEN = 0x4;

// Type flags (classes and interfaces).
constexpr uint32_t TYPEFLAG_FAPPOBJECT = 0x1;
constexpr uint32_t TYPEFLAG_FCANCREATE = 0x2;
constexpr uint32_t TYPEFLAG_FHIDDEN = 0x10;
constexpr uint32_t TYPEFLAG_FCONTROL = 0x20;
constexpr uint32_t TYPEFLAG_FDUAL = 0x40;
constexpr uint32_t TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr uint32_t TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr uint32_t TYPEFLAG_FDISPATCHABLE = 0x1000;
// What the default interface of a class carries: dual, hidden, closed to extension, fit for
// Automation.
constexpr uint32_t kClassInterfaceFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL |
                                          TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                                          TYPEFLAG_FDISPATCHABLE;

// Member flags.
constexpr uint32_t FUNCFLAG_FRESTRICTED = 0x1;
constexpr uint32_t FUNCFLAG_FSOURCE = 0x2;
constexpr uint32_t FUNCFLAG_FBINDABLE = 0x4;
constexpr uint32_t FUNCFLAG_FREQUESTEDIT = 0x8;
constexpr uint32_t FUNCFLAG_FDISPLAYBIND = 0x10;
constexpr uint32_t FUNCFLAG_FDEFAULTBIND = 0x20;
constexpr uint32_t FUNCFLAG_FHIDDEN = 0x40;
constexpr uint32_t FUNCFLAG_FNONBROWSABLE = 0x400;

// Parameter flags.
constexpr uint16_t PARAMFLAG_FIN = 0x1;
constexpr uint16_t PARAMFLAG_FOUT = 0x2;
constexpr uint16_t PARAMFLAG_FRETVAL = 0x8;
constexpr uint16_t PARAMFLAG_FOPT = 0x10;

enum class MemberKind : uint8_t { kMethod, kPropertyGet, kPropertyPut };

struct ParamDescription {
  const char* name;
  VARTYPE type;                     // base type (VT_BSTR, VT_I4, ...); VT_VARIANT for "any"
  bool by_reference = false;        // the callee may change it; the caller sees the change
  uint16_t flags = 0;               // PARAMFLAG_*
  const char* type_name = nullptr;  // an enumeration's name when the type is one (values VT_I4)
};

struct MemberDescription {
  const char* name;
  DISPID dispid;
  MemberKind kind;
  VARTYPE type;  // a get's or method's result type, a put's value type; VT_EMPTY: no result
  const char* type_name;           // enumeration name, or null
  const ParamDescription* params;  // a put's value parameter included, as the last one
  uint32_t param_count;
  uint32_t flags;           // FUNCFLAG_*
  const char* help_string;  // null when none
};

struct InterfaceDescription {
  const char* name;
  IID iid;
  uint32_t flags;  // TYPEFLAG_*
  uint16_t major_version, minor_version;
  const MemberDescription* members;  // in slot order
  uint32_t member_count;
  const char* help_string;
};

struct EnumMemberDescription {
  const char* name;
  int32_t value;
  const char* help_string;
};

struct EnumDescription {
  const char* name;
  GUID guid;
  const EnumMemberDescription* members;
  uint32_t member_count;
  const char* help_string;
};

struct ClassDescription {
  const char* name;
  CLSID clsid;
  uint32_t flags;  // TYPEFLAG_*: FCONTROL, FCANCREATE
  uint16_t major_version, minor_version;
  const InterfaceDescription* default_interface;
  const InterfaceDescription* default_source;  // null when the class fires no events
  uint32_t misc_status;     // OLE misc-status flags registered for the class (0 for non-controls)
  uint16_t toolbox_bitmap;  // resource id of the toolbox picture; 0 when none
  const char* help_string;
};

struct TypeLibraryDescription {
  const char* name;
  GUID libid;
  uint16_t major_version, minor_version;
  LCID lcid;
  uint32_t flags;  // LIBFLAG_*
  const char* help_string;
  const ClassDescription* classes;
  uint32_t class_count;
  const InterfaceDescription* const* interfaces;
  uint32_t interface_count;
  const EnumDescription* enums;
  uint32_t enum_count;
};

// ---- Look-ups over the descriptions.

// ASCII case-insensitive comparison of a UTF-16 name with a UTF-8 description name.
bool NameEquals(std::u16string_view a, const char* b);
// The first member with that name (any kind); null when none.
const MemberDescription* FindMemberByName(const InterfaceDescription& iface,
                                          std::u16string_view name);
// The member with that DISPID and kind; null when none.
const MemberDescription* FindMember(const InterfaceDescription& iface, DISPID id, MemberKind kind);
bool HasDispid(const InterfaceDescription& iface, DISPID id);

// The text a type-library viewer shows: the library's attributes, then each enumeration, class
// and interface with its members in slot order (DISPID, kind, type, parameters, flags, help).
std::string FormatTypeLibrary(const TypeLibraryDescription& library);
// "Long", "String", "EXP_CHANGE_TYPE", ... for a parameter or member type.
std::string TypeName(VARTYPE type, const char* type_name);

}  // namespace automation

#endif  // AUTOMATION_TYPE_DESCRIPTION_H_
