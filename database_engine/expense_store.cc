#include "database_engine/expense_store.h"

#include <string>

#include "database_engine/write_rules.h"

namespace database_engine {

ExpenseStore::Change ExpenseStore::UpdateIfUnchanged(const StoredRow& original,
                                                     const StoredRow& row, bool force,
                                                     StoredRow& stored) {
  const int64_t id = row[kIdColumn].integer;
  if (!ById(id, stored)) return Change::kDeleted;
  if (!force && stored != original) return Change::kChanged;
  const std::string doing = "changing the row ExpenseID " + std::to_string(id);
  if (!Update(row)) RaiseChangedNothing(DescribedName(), doing);
  // Read back in the same transaction: a trigger of the table may have stored other values than
  // the ones bound, and the next Update compares with what is really there.
  if (!ById(id, stored)) RaiseChangedNothing(DescribedName(), doing);
  return Change::kStored;
}

ExpenseStore::AfterDelete ExpenseStore::DeleteAndFindNext(int64_t id, StoredRow& next) {
  AfterDelete after;
  after.deleted = Delete(id);
  if (!after.deleted) return after;
  after.next_found = After(id, next);
  after.any_left = after.next_found || Any();
  return after;
}

}  // namespace database_engine
