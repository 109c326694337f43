// The recordset: a live cursor on the table Expenses, keyed on the row id, over any store
// (expense_store.h). Each move asks the store for the neighbouring row (one index step), so rows
// that other programs add or delete are seen, opening costs the same for any table size, and
// memory holds one row.
//
// A move reads the whole row it arrives on, and field reads give those values: a row as of the
// moment the cursor reached it, read in one consistent step. Whatever another program does to
// that row afterwards is caught where it would matter: Edit finds it gone, Update after Edit
// compares the stored row with the one this recordset last read (so a change made since is
// never overwritten), and Delete finds it gone.
#ifndef DATABASE_ENGINE_LIVE_RECORDSET_H_
#define DATABASE_ENGINE_LIVE_RECORDSET_H_

#include <memory>
#include <optional>

#include "database_engine/engine.h"
#include "database_engine/expense_store.h"

namespace database_engine {

class LiveRecordset : public Recordset {
 public:
  // Opens the cursor on the first row, or on "no rows" (BOF and EOF) for an empty table.
  explicit LiveRecordset(std::unique_ptr<ExpenseStore> store);

  bool Bof() override;
  bool Eof() override;
  void MoveFirst() override;
  void MoveLast(int32_t options = 0) override;
  void MoveNext() override;
  void MovePrevious() override;
  int32_t RecordCount() override;
  std::optional<int32_t> RecordCountYieldingToWriters() override;

  void AddNew() override;
  void Edit() override;
  void SetCollect(std::u16string_view column, const Variant& value) override;
  void Update(int32_t type = 1, bool force = false) override;
  void Delete() override;
  bool DeleteAndMoveNext() override;

  Variant FieldValue(std::u16string_view column) override;
  Variant FieldValueAt(size_t place) override;
  bool FieldTextAt(size_t place, std::u16string& text) override;
  Variant LastModified() override;
  Variant Bookmark() override;
  void SetBookmark(const Variant& bookmark) override;

  void Close() override;

 private:
  enum class Position {
    kNoRows,       // BOF and EOF: the table had no row at the last look
    kBeforeFirst,  // BOF: moved back past the first row
    kOnRow,        // a current row (which may have been deleted since)
    kAfterLast,    // EOF: moved on past the last row
  };
  enum class Pending { kNone, kAdd, kEdit };

  void CheckOpen() const;
  // A count of the store as RecordCount gives it; raises "too many rows" beyond a Long.
  static int32_t AsRecordCount(int64_t count);
  // Makes `row_` the current row, read just now.
  void Land();
  // After a move found no row beyond the cursor: past the end, or no rows at all.
  void RunOff(Position past_end);
  // Brings the position up to date with a table that became empty or gained rows.
  void SettleEmptiness();
  // The current row, not deleted; raises "no current record" otherwise.
  void RequireCurrentRow(const char* doing) const;
  [[noreturn]] void RaiseDeleted(int64_t id, const char* doing);
  size_t ColumnIndex(std::u16string_view name) const;
  // The stored value a field read gives at `place`: the pending row's while a row is being
  // added or changed, else the current row's (raising "no current record" without one). The
  // common case (an open recordset on a row it read, nothing pending) answers in one inline
  // test, since a walk reads every field of every row; anything else goes through
  // CheckedFieldAt's checks, in their order.
  const StoredValue& FieldAt(size_t place) {
    if (place < kExpenseColumnCount && pending_ == Pending::kNone &&
        position_ == Position::kOnRow && !current_deleted_ && !closed_ && !store_->closed()) {
      return row_[place];
    }
    return CheckedFieldAt(place);
  }
  const StoredValue& CheckedFieldAt(size_t place);
  // Ends a pending AddNew or Edit, and the read-back of the row last stored.
  void DropPending() {
    pending_ = Pending::kNone;
    just_stored_.reset();
  }
  // After a Delete of `id` that the store did not do: the row is gone already, or the store
  // would not let it go.
  [[noreturn]] void RaiseNotDeleted(int64_t id);
  // Update stored the row `id`, read back as `row` inside its transaction.
  void Stored(int64_t id, StoredRow&& row);

  std::unique_ptr<ExpenseStore> store_;
  bool closed_ = false;

  Position position_ = Position::kNoRows;
  bool current_deleted_ = false;
  StoredRow row_;  // the current row's values as read on arriving there (kOnRow)

  Pending pending_ = Pending::kNone;
  StoredRow pending_row_;   // the row being added or changed
  StoredRow original_row_;  // the row as this recordset last read it, when Edit began
  std::optional<int64_t> last_modified_;
  // The row last stored, as read back in its transaction, until the next operation: the
  // bookmark LastModified gives lands on it without reading the file again.
  std::optional<StoredRow> just_stored_;
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_LIVE_RECORDSET_H_
