/*
 * Builds the CREATE TABLE text from kExpenseColumns and finds columns in it by name, so that one
 * array sets both the table's column order and the index a lookup gives.
 */
#include "database_engine/expense_schema.h"

#include "automation/ascii.h"

namespace database_engine {

std::string CreateExpensesTableStatement(const ColumnDeclarations& declarations) {
  const auto name = [&](std::string_view plain) {
    return declarations.quoted_names ? "\"" + std::string(plain) + "\"" : std::string(plain);
  };
  std::string statement = "CREATE TABLE " + name("Expenses") + " (";
  for (const ExpenseColumn& column : kExpenseColumns) {
    // The first column is told by its address, so the loop must go by reference: a copy would
    // never match and the list would open with a comma.
    if (&column != &kExpenseColumns.front()) statement += ", ";
    statement += name(column.name_utf8);
    statement += ' ';
    // A kind without a case here would leave its column with no declared type.
    switch (column.kind) {
      case ColumnKind::kId:
        statement += declarations.id;
        break;
      case ColumnKind::kText:
        statement += declarations.text;
        break;
      case ColumnKind::kMoney:
        statement += declarations.money;
        break;
      case ColumnKind::kDate:
        statement += declarations.date;
        break;
    }
  }
  return statement + ")";
}

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return automation::EqualsIgnoringAsciiCase(a, b);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return automation::EqualsIgnoringAsciiCase(a, b);
}

// Index 0 is a valid answer (the id), so test the optional itself.
std::optional<size_t> FindExpenseColumn(std::u16string_view name) {
  for (size_t i = 0; i < kExpenseColumns.size(); ++i) {
    if (SameNameIgnoringCase(kExpenseColumns[i].name, name)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> FindExpenseColumn(std::string_view name_utf8) {
  for (size_t i = 0; i < kExpenseColumns.size(); ++i) {
    if (SameNameIgnoringCase(kExpenseColumns[i].name_utf8, name_utf8)) return i;
  }
  return std::nullopt;
}

}  // namespace database_engine
