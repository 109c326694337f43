/*
 * Builds one small type library out of constant tables and checks name comparison, member lookup,
 * type naming and the text listing against it. The tables are joined by pointers and hand-written
 * counts: the library points at its class, interfaces and enums, the class at its default
 * interface, and the interface at its members, which point at their parameters. The tests only
 * read these tables, so they share them and can run in any order. A changed table entry usually
 * needs the same change in the expected listing.
 */
#include "automation/type_description.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/com.h"

namespace automation {
namespace {

// clang-format off
constexpr GUID kLibraryId = {0xAAAA0001, 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// The ids differ in their first field and in their last byte, so a listing that prints the id of
// the wrong item fails to match.
constexpr GUID kEnumId = {0xAAAA0002, 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr IID kInterfaceId = {0xAAAA0003, 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr CLSID kClassId = {0xAAAA0004, 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 4}};
// clang-format on

constexpr EnumMemberDescription kChoices[] = {{"chYes", 0, "chYes"}, {"chNo", 1, "chNo"}};
constexpr ParamDescription kPut[] = {{"strNewValue", VT_BSTR, false, PARAMFLAG_FIN, nullptr}};
// Response is by reference and in/out, so it is listed as "[in, out] CHOICE* Response". Both are
// VT_I4, but the enum name takes the place of "Long".
constexpr ParamDescription kAsk[] = {
    {"Response", VT_I4, true, PARAMFLAG_FIN | PARAMFLAG_FOUT, "CHOICE"},
    {"Change", VT_I4, false, PARAMFLAG_FIN, "CHOICE"},
};
// The two Caption entries share a name and a dispid and differ in kind, so a lookup has to choose
// between them. The position here is the slot number in the listing, and index 1 is the put.
constexpr MemberDescription kMembers[] = {
    {"Caption", 0x68030001, MemberKind::kPropertyGet, VT_BSTR, nullptr, nullptr, 0, 0, nullptr},
    {"Caption", 0x68030001, MemberKind::kPropertyPut, VT_BSTR, nullptr, kPut, 1,
     FUNCFLAG_FBINDABLE | FUNCFLAG_FDISPLAYBIND, "Returns/sets the caption."},
    {"lngId", 0x68030000, MemberKind::kPropertyGet, VT_I4, nullptr, nullptr, 0,
     FUNCFLAG_FNONBROWSABLE, nullptr},
    {"Ask", 2, MemberKind::kMethod, VT_EMPTY, nullptr, kAsk, 2, 0, nullptr},
};
// The 4 is the length of kMembers and must change with it; the 1 and 0 before the table are the
// version, listed as 1.0.
const InterfaceDescription kInterface = {
    "_Thing",
    kInterfaceId,
    TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE,
    1,
    0,
    kMembers,
    4,
    nullptr};
const ClassDescription kClass = {"Thing",     kClassId, TYPEFLAG_FCONTROL, 1,     0,
                                 &kInterface, nullptr,  0x20191,           30000, nullptr};
const EnumDescription kEnums[] = {{"CHOICE", kEnumId, kChoices, 2, nullptr}};
constexpr const InterfaceDescription* kInterfaces[] = {&kInterface};
const TypeLibraryDescription kLibrary = {
    "Things",    kLibraryId, 29,     0, kLocaleEnglishUS, LIBFLAG_FCONTROL, "Things", &kClass, 1,
    kInterfaces, 1,          kEnums, 1};

// A name one letter too short and one letter too long both fail, so a match on a prefix is not
// enough. A null name does not equal even an empty text.
TEST(TypeDescription, NamesCompareWithoutRegardToAsciiCase) {
  EXPECT_TRUE(NameEquals(u"caption", "Caption"));
  EXPECT_TRUE(NameEquals(u"LNGID", "lngId"));
  EXPECT_FALSE(NameEquals(u"Captio", "Caption"));
  EXPECT_FALSE(NameEquals(u"Captions", "Caption"));
  EXPECT_FALSE(NameEquals(u"", nullptr));
  // The literal is split because a hex escape takes in all hex digits after it: an "e" right
  // behind \x9f would become part of the escape.
  EXPECT_TRUE(NameEquals(u"Stra\u00dfe",
                         "Stra\xc3\x9f"
                         "e"));
  EXPECT_FALSE(NameEquals(u"Strasse",
                          "Stra\xc3\x9f"
                          "e"));
}

// Addresses are compared, so the lookup must return the table entry itself. By name, the get wins
// because it comes first; 0x68030000 exists only as a get, so asking for its put gives null.
TEST(TypeDescription, LookUpsByNameAndByDispidAndKind) {
  EXPECT_EQ(FindMemberByName(kInterface, u"CAPTION"), &kMembers[0]);
  EXPECT_EQ(FindMemberByName(kInterface, u"Missing"), nullptr);
  EXPECT_EQ(FindMember(kInterface, 0x68030001, MemberKind::kPropertyPut), &kMembers[1]);
  EXPECT_EQ(FindMember(kInterface, 0x68030000, MemberKind::kPropertyPut), nullptr);
  EXPECT_TRUE(HasDispid(kInterface, 2));
  EXPECT_FALSE(HasDispid(kInterface, 3));
}

TEST(TypeDescription, TypeNames) {
  const struct {
    VARTYPE type;
    const char* enum_name;
    const char* expected;
  } cases[] = {{VT_BSTR, nullptr, "String"},
               {VT_I4, nullptr, "Long"},
               {VT_I2, nullptr, "Integer"},
               {VT_CY, nullptr, "Currency"},
               {VT_DATE, nullptr, "Date"},
               {VT_BOOL, nullptr, "Boolean"},
               {VT_VARIANT, nullptr, "Variant"},
               {VT_I4, "CHOICE", "CHOICE"},
               {VT_ARRAY | VT_UI1, nullptr, "Byte()"},
               {0x0FFF, nullptr, "VT_0x0FFF"}};
  for (const auto& c : cases) EXPECT_EQ(TypeName(c.type, c.enum_name), c.expected);
}

// The expected blocks are searched for one by one, so the text and order within a block are
// checked, but not the order of the blocks.
TEST(TypeDescription, ListingShowsEverythingInSlotOrder) {
  const std::string text = FormatTypeLibrary(kLibrary);
  const char* expected_lines[] = {
      "library Things 29.0 {AAAA0001-0001-0002-8000-000000000001}\n  lcid: 1033\n"
      "  flags: control\n  helpstring \"Things\"\n",
      "enum CHOICE {AAAA0002-0001-0002-8000-000000000002}\n"
      "    chYes = 0 helpstring \"chYes\"\n    chNo = 1 helpstring \"chNo\"\n",
      "coclass Thing 1.0 {AAAA0004-0001-0002-8000-000000000004}\n  flags: control\n"
      "  misc status: 0x00020191\n  toolbox bitmap: 30000\n  [default] interface _Thing\n",
      "dispinterface _Thing 1.0 {AAAA0003-0001-0002-8000-000000000003}\n"
      "  flags: hidden, dual, nonextensible\n  members: 4\n"
      "    [0] id(0x68030001) propget Caption() As String\n"
      "    [1] id(0x68030001) propput Caption([in] String strNewValue) [bindable, displaybind] "
      "helpstring \"Returns/sets the caption.\"\n"
      "    [2] id(0x68030000) propget lngId() As Long [nonbrowsable]\n"
      "    [3] id(0x00000002) method Ask([in, out] CHOICE* Response, [in] CHOICE Change) As void\n",
  };
  for (const char* expected : expected_lines)
    EXPECT_NE(text.find(expected), std::string::npos) << "missing:\n"
                                                      << expected << "\nin:\n"
                                                      << text;
}

}  // namespace
}  // namespace automation
