// What the live recordset (live_recordset.h) needs of a store: the table Expenses of one open
// database, reached through the connection of one backend. Each move is one question to the
// store (the row at an edge, or next to an id); changes run inside the store's write
// transactions; the count follows the rules of row_count.h. A backend implements this once
// (sqlite/, postgres/) and the recordset's rules (positions, BOF and EOF, pending rows,
// bookmarks, the lost-update check) stay the same for every store.
#ifndef DATABASE_ENGINE_EXPENSE_STORE_H_
#define DATABASE_ENGINE_EXPENSE_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "database_engine/stored_row.h"

namespace database_engine {

class ExpenseStore {
 public:
  // A write transaction: rolled back when destroyed without Commit, so that a failed change
  // leaves nothing half-done.
  class WriteTransaction {
   public:
    virtual ~WriteTransaction() = default;
    virtual void Commit() = 0;
  };

  virtual ~ExpenseStore() = default;

  // True once the database this store belongs to has been closed.
  virtual bool closed() const = 0;
  // How descriptions name the database: a file's path in quotes, or a server's address with any
  // password masked.
  virtual std::string DescribedName() const = 0;

  // The row at the edge or next to `id`; false (and `row` untouched) when there is none.
  virtual bool First(StoredRow& row) = 0;
  virtual bool Last(StoredRow& row) = 0;
  virtual bool After(int64_t id, StoredRow& row) = 0;
  virtual bool Before(int64_t id, StoredRow& row) = 0;
  virtual bool ById(int64_t id, StoredRow& row) = 0;
  virtual bool Any() = 0;
  // The exact number of rows.
  virtual int64_t Count() = 0;
  // The same, or nothing when it could not be had without holding other programs' commits off
  // (see Recordset::RecordCountYieldingToWriters). A store whose count never holds a writer
  // off (a server reads a snapshot of its own) keeps this one.
  virtual std::optional<int64_t> CountYieldingToWriters() { return Count(); }

  // Takes the write lock (waiting at most the lock wait) for the changes that follow.
  virtual std::unique_ptr<WriteTransaction> BeginWrite() = 0;
  // Inside a write transaction: inserts columns 1..6 of `row` and gives the new row's id, which
  // fits a Long ("no more ids" otherwise; the caller's transaction then rolls back).
  virtual int64_t Insert(const StoredRow& row) = 0;
  // Inside a write transaction: stores columns 1..6 of `row` in the row with `row`'s id; false
  // when no row changed.
  virtual bool Update(const StoredRow& row) = 0;
  // What UpdateIfUnchanged found.
  enum class Change { kStored, kDeleted, kChanged };
  // Inside a write transaction: stores columns 1..6 of `row` in the row with `row`'s id, provided
  // that the stored row is still `original` (the row as the caller last read it; any row when
  // `force`), and gives the row as stored in `stored` (a trigger may have stored other values).
  // kDeleted when no row has that id, kChanged when it is not `original` any more: nothing is
  // stored then. Raises "changed nothing" when the store left the row as it was. This one reads
  // the row (locked until the commit), compares, updates and reads back; a store may do the
  // same in fewer steps.
  virtual Change UpdateIfUnchanged(const StoredRow& original, const StoredRow& row, bool force,
                                   StoredRow& stored);
  // Deletes the row in a transaction of its own; false when no row has that id (any more) or
  // the store left it in place.
  virtual bool Delete(int64_t id) = 0;
  // Delete, then the row after `id` (in `next`) and whether any row is left: what a Delete and
  // the move after it ask. This one asks in three steps (the last only at the end of the
  // table); a store may ask in one.
  struct AfterDelete {
    bool deleted = false;
    bool next_found = false;
    bool any_left = false;
  };
  virtual AfterDelete DeleteAndFindNext(int64_t id, StoredRow& next);
  // Whether Edit reads the row to find it deleted: false for a store whose conditional update
  // finds that in the same step that stores the change.
  virtual bool EditReadsTheRow() const { return true; }
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_STORE_H_
