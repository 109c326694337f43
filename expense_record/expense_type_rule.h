// The expense-type rule: the five accepted expense types and the refusal text. Both components
// apply it the same way; only how a refusal is reported differs (the control raises it as an
// error, the class returns it as its status).
#ifndef EXPENSE_RECORD_EXPENSE_TYPE_RULE_H_
#define EXPENSE_RECORD_EXPENSE_TYPE_RULE_H_

#include <optional>
#include <string>
#include <string_view>

namespace expense_record {

// The refusal text, one text joined from its two pieces.
inline constexpr std::u16string_view kExpenseTypeRefusalHead =
    u"Expense type must be TRAVEL, MEALS, ";
inline constexpr std::u16string_view kExpenseTypeRefusalTail = u"OFFICE, AUTO, or TOLL/PARK";
std::u16string ExpenseTypeRefusalText();

// The number the control raises a refusal with.
inline constexpr int32_t kExpenseTypeRefusalNumber = 31013;

// Upper-cases the whole text (ASCII letters a-z only; every other character is kept as it is)
// and compares it, exactly, with "MEALS", "TRAVEL", "OFFICE", "AUTO" and "TOLL/PARK". Returns the
// upper-cased text when it is one of them, nothing otherwise. Nothing is trimmed: a blank before
// or after, a shortened value and the empty text are all refused.
std::optional<std::u16string> AcceptExpenseType(std::u16string_view text);

}  // namespace expense_record

#endif  // EXPENSE_RECORD_EXPENSE_TYPE_RULE_H_
