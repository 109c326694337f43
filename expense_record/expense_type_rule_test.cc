/*
 * Checks the expense-type rule through accepted spellings, near misses that must be refused, and
 * the joined refusal text.
 */
#include "expense_record/expense_type_rule.h"

#include <gtest/gtest.h>

#include "automation/variant.h"

namespace expense_record {
namespace {

TEST(ExpenseTypeRuleTest, AcceptsTheFiveInAnyCaseAndUpperCasesThem) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"MEALS", u"MEALS"},         {u"meals", u"MEALS"},        {u"Travel", u"TRAVEL"},
      {u"oFfIcE", u"OFFICE"},       {u"auto", u"AUTO"},          {u"toll/park", u"TOLL/PARK"},
      {u"Toll/Park", u"TOLL/PARK"}, {u"TOLL/PARK", u"TOLL/PARK"}};
  for (const auto& [text, accepted] : cases) {
    std::optional<std::u16string> result = AcceptExpenseType(text);
    // ASSERT ends the test here, since the next line would dereference an empty optional.
    ASSERT_TRUE(result.has_value()) << automation::Utf8FromUtf16(text);
    EXPECT_EQ(*result, accepted);
  }
}

TEST(ExpenseTypeRuleTest, RefusesEverythingElse) {
  // Near misses: outer blanks, a shortened word, a missing slash, letters outside ASCII. The last
  // needs its explicit length 5: built from the literal alone, the view would stop at the zero
  // unit and be the accepted "AUTO".
  const std::u16string_view cases[] = {u"",
                                       u" MEALS",
                                       u"MEALS ",
                                       u"MEAL",
                                       u"TOLL",
                                       u"TOLLPARK",
                                       u"TOLL / PARK",
                                       u"LODGING",
                                       u"M\u00c9ALS",
                                       u"\u0430uto" /* Cyrillic a */,
                                       std::u16string_view(u"AUTO\0", 5)};
  for (std::u16string_view text : cases) {
    EXPECT_FALSE(AcceptExpenseType(text).has_value()) << automation::Utf8FromUtf16(text);
  }
}

TEST(ExpenseTypeRuleTest, RefusalTextIsTheTwoPiecesJoined) {
  // Written out whole, so a blank lost or doubled where the pieces meet, after "MEALS,", shows up.
  EXPECT_EQ(ExpenseTypeRefusalText(),
            u"Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK");
}

}  // namespace
}  // namespace expense_record
