// The table Expenses as the engine knows it: seven columns, each of one kind. The kind decides
// how a stored value reads back as a variant and how a variant is stored (stored_value.h of the
// store that sits behind the engine).
#ifndef DATABASE_ENGINE_EXPENSE_SCHEMA_H_
#define DATABASE_ENGINE_EXPENSE_SCHEMA_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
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

// How a backend declares each kind of column in the table it makes.
struct ColumnDeclarations {
  std::string_view id;
  std::string_view text;
  std::string_view money;
  std::string_view date;
  bool quoted_names;  // "Expenses" in double quotes, as a server keeps the case only then
};

// The statement that makes the table Expenses: the columns of kExpenseColumns, in their order,
// each declared as `declarations` says for its kind.
std::string CreateExpensesTableStatement(const ColumnDeclarations& declarations);

// Names compare without regard to the case of A-Z (the names are ASCII; no other letter folds).
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b);
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The index in kExpenseColumns of the column with that name, if any.
std::optional<size_t> FindExpenseColumn(std::u16string_view name);
std::optional<size_t> FindExpenseColumn(std::string_view name_utf8);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_SCHEMA_H_
