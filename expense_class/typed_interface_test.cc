// The typed interface IExpenseDetail and the member table of _ExpenseDetail are one order: slot k
// of the table is bound to virtual function 7 + k of IExpenseDetail (after IUnknown's three and
// IDispatch's four), so that a client calling the typed slots reaches the members that the type
// description publishes at those positions.
#include <gtest/gtest.h>

#include "expense_class/ledgerkit_type_library.h"

namespace expense_class {
namespace {

TEST(LedgerkitTypedInterface, FollowsTheMemberTable) {
  ASSERT_EQ(kExpenseDetailSlots.size(), kExpenseDetailInterface.member_count);
  for (size_t k = 0; k < kExpenseDetailSlots.size(); ++k) {
    const automation::MemberSlot& slot = kExpenseDetailSlots[k];
    ASSERT_NE(slot.typed_slot, nullptr) << slot.name;
    EXPECT_EQ(slot.typed_slot(), static_cast<int32_t>(7 + k)) << slot.name;
  }
}

}  // namespace
}  // namespace expense_class
