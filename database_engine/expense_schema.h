// The table Expenses as the engine knows it: seven columns, each of one kind. The kind decides
// how a stored value reads back as a variant and how a variant is stored (stored_value.h of the
// store that sits behind the engine).
#ifndef DATABASE_ENGINE_EXPENSE_SCHEMA_H_
#define DATABASE_ENGINE_EXPENSE_SCHEMA_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace database_engine {

enum class ColumnKind {
  kId,     // the row's identity, given by the database
  kText,   // text
  kMoney,  // a currency amount, stored as exact ten-thousandths
  kDate,   // a date and time, stored as 'YYYY-MM-DD HH:MM:SS'
};

struct ExpenseColumn {
  std::u16string_view name;
  std::string_view name_utf8;
  ColumnKind kind;
};

inline constexpr std::u16string_view kExpensesTable = u"Expenses";
inline constexpr size_t kExpenseColumnCount = 7;
inline constexpr size_t kIdColumn = 0;

// In table order; the id first.
inline constexpr std::array<ExpenseColumn, kExpenseColumnCount> kExpenseColumns = {{
    {u"ExpenseID", "ExpenseID", ColumnKind::kId},
    {u"EmployeeId", "EmployeeId", ColumnKind::kText},
    {u"ExpenseType", "ExpenseType", ColumnKind::kText},
    {u"AmountSpent", "AmountSpent", ColumnKind::kMoney},
    {u"Description", "Description", ColumnKind::kText},
    {u"DatePurchased", "DatePurchased", ColumnKind::kDate},
    {u"DateSubmitted", "DateSubmitted", ColumnKind::kDate},
}};

// Names compare without regard to the case of A-Z (the names are ASCII; no other letter folds).
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b);
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The index in kExpenseColumns of the column with that name, if any.
std::optional<size_t> FindExpenseColumn(std::u16string_view name);
std::optional<size_t> FindExpenseColumn(std::string_view name_utf8);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_SCHEMA_H_
