#include "automation/dispatch_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "automation/ascii.h"

namespace automation {
namespace {

// An interface of `pairs` properties (a get and a put each, DISPIDs counting up from 0x68030000
// as a component's do) and as many methods with scattered DISPIDs, some of whose names differ
// from a property's only in case.
struct GeneratedInterface {
  explicit GeneratedInterface(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      names.push_back("Prop" + std::to_string(i));
      const char* name = names.back().c_str();
      const DISPID id = 0x68030000 + i;
      members.push_back({name, id, MemberKind::kPropertyGet, VT_I4, nullptr, nullptr, 0, 0, 0});
      members.push_back({name, id, MemberKind::kPropertyPut, VT_I4, nullptr, nullptr, 0, 0, 0});
    }
    for (int i = 0; i < pairs; ++i) {
      names.push_back(i % 3 == 0 ? "PROP" + std::to_string(i) : "Method" + std::to_string(i));
      members.push_back({names.back().c_str(), static_cast<DISPID>(0x60030000 + 7919 * i),
                         MemberKind::kMethod, VT_EMPTY, nullptr, nullptr, 0, 0, nullptr});
    }
    iface = {"_Generated", {}, 0, 1, 0, members.data(), static_cast<uint32_t>(members.size()),
             nullptr};
  }
  std::deque<std::string> names;  // stable addresses for the members' names
  std::vector<MemberDescription> members;
  InterfaceDescription iface;
};

int32_t SlotOf(const InterfaceDescription& iface, const MemberDescription* member) {
  return member == nullptr ? -1 : static_cast<int32_t>(member - iface.members);
}

// Every answer of the index is the linear look-up's, for every member and for DISPIDs and names
// that are not there, over tables small and large enough to collide in the hash tables.
TEST(DispatchIndex, AnswersAsTheLinearLookUpsDo) {
  for (const int pairs : {1, 3, 16, 200}) {
    SCOPED_TRACE(pairs);
    const GeneratedInterface generated(pairs);
    const InterfaceDescription& iface = generated.iface;
    const DispatchIndex index(iface);

    std::vector<DISPID> dispids = {0, -1, 0x68030000 + pairs, 0x60030001};
    std::vector<std::u16string> names = {u"", u"Prop", u"Missing",
                                         u"prop" + Utf16FromUtf8(std::to_string(pairs))};
    for (uint32_t m = 0; m < iface.member_count; ++m) {
      dispids.push_back(iface.members[m].dispid);
      std::u16string name = Utf16FromUtf8(iface.members[m].name);
      names.push_back(name);
      names.push_back(AsciiUppered(name));
    }
    for (const DISPID id : dispids) {
      for (const MemberKind kind :
           {MemberKind::kMethod, MemberKind::kPropertyGet, MemberKind::kPropertyPut}) {
        EXPECT_EQ(index.Find(id, kind), SlotOf(iface, FindMember(iface, id, kind))) << id;
      }
      EXPECT_EQ(index.HasDispid(id), HasDispid(iface, id)) << id;
    }
    for (const std::u16string& name : names) {
      EXPECT_EQ(index.FindByName(name), SlotOf(iface, FindMemberByName(iface, name)))
          << Utf8FromUtf16(name);
    }
  }
}

TEST(DispatchIndex, NamesFoldOnlyAsciiLetters) {
  const MemberDescription members[] = {
      {"Stra\xc3\x9f"
       "e",
       1, MemberKind::kPropertyGet, VT_BSTR, nullptr, nullptr, 0, 0, nullptr},
      {"Total", 2, MemberKind::kPropertyGet, VT_CY, nullptr, nullptr, 0, 0, nullptr},
  };
  const InterfaceDescription iface = {"_Street", {}, 0, 1, 0, members, 2, nullptr};
  const DispatchIndex index(iface);
  EXPECT_EQ(index.FindByName(u"STRA\u00dfE"), 0);
  EXPECT_EQ(index.FindByName(u"STRASSE"), -1);
  EXPECT_EQ(index.FindByName(u"tOtAl"), 1);
}

TEST(DispatchIndex, AnInterfaceWithoutMembersFindsNothing) {
  const InterfaceDescription iface = {"_Empty", {}, 0, 1, 0, nullptr, 0, nullptr};
  const DispatchIndex index(iface);
  EXPECT_EQ(index.Find(0, MemberKind::kMethod), -1);
  EXPECT_EQ(index.FindByName(u"Anything"), -1);
  EXPECT_FALSE(index.HasDispid(0));
  EXPECT_EQ(&DispatchIndex::Of(iface), &DispatchIndex::Of(iface));
}

}  // namespace
}  // namespace automation
