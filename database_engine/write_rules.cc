/*
 * Builds and raises the engine errors for writes that cannot stand. Ids are held to one range but
 * reported in two ways: an id the store gave out ends in "no more ids", one a caller supplied in
 * "value not storable". The refusal functions join the file, the attempted change and the reason
 * into one message.
 */
#include "database_engine/write_rules.h"

#include <string>

#include "database_engine/engine_errors.h"

namespace database_engine {

void RaiseNoMoreIds(std::string_view file) {
  RaiseEngineError(engine_error::kNoMoreIds,
                   "The table 'Expenses' in " + std::string(file) +
                       " has no more ids to give: a new row's ExpenseID would be beyond " +
                       std::to_string(kLargestExpenseId) +
                       ", the largest an expense id can be. Nothing was stored; start a new "
                       "database for further expenses.");
}

void CheckNewRowId(int64_t id, std::string_view file) {
  // Both ends of the range are allowed: 2147483647 passes and 2147483648 raises.
  if (id < kSmallestExpenseId || id > kLargestExpenseId) RaiseNoMoreIds(file);
}

void CheckGivenRowId(int64_t id) {
  if (id >= kSmallestExpenseId && id <= kLargestExpenseId) return;
  RaiseEngineError(engine_error::kValueNotStorable,
                   "The ExpenseID " + std::to_string(id) + " does not fit a Long (at most " +
                       std::to_string(kLargestExpenseId) + "); nothing was stored.");
}

void RaiseChangeRefused(std::string_view file, std::string_view doing, std::string_view reason) {
  RaiseEngineError(engine_error::kChangeRefused,
                   "The database " + std::string(file) + " refused the change (" +
                       std::string(doing) + "): " + std::string(reason) +
                       ". Nothing was stored; the file's own rules decide what it takes.");
}

void RaiseChangedNothing(std::string_view file, std::string_view doing) {
  // The reason carries no full stop, since RaiseChangeRefused adds one after it.
  RaiseChangeRefused(file, doing, "a trigger of the file ignored it, so no row changed");
}

}  // namespace database_engine
