/*
 * Finds a column's place in kExpenseColumns from its UTF-16 or UTF-8 name; both lookups rest on
 * the same ASCII-only case folding.
 */
#include "database_engine/expense_schema.h"

#include "automation/ascii.h"

namespace database_engine {
namespace {}  // namespace

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return automation::EqualsIgnoringAsciiCase(a, b);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return automation::EqualsIgnoringAsciiCase(a, b);
}

std::optional<size_t> FindExpenseColumn(std::u16string_view name) {
  // A linear scan in table order: u"amountspent" matches at i = 3, and an empty name matches
  // nothing and gives nullopt.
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
