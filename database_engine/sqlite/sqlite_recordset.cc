/*
 * Walks the table Expenses of an SQLite file with a cursor that holds a copy of one row, and
 * changes rows through a separate buffer. The cursor is position_ together with row_ and
 * current_deleted_; a move from a row starts at the ExpenseID in row_, even when that row has been
 * deleted. AddNew or Edit fills pending_row_, SetCollect alters it and Update stores it, with
 * pending_ telling which of the two is under way. Delete acts on the table at once, without
 * Update.
 */
#include "database_engine/sqlite/sqlite_recordset.h"

#include <limits>
#include <string>

#include "automation/error.h"
#include "database_engine/bookmark.h"
#include "database_engine/engine_errors.h"

namespace database_engine::sqlite {
namespace {

using namespace engine_error;

std::string IdText(int64_t id) {
  return "ExpenseID " + std::to_string(id);
}

}  // namespace

SqliteRecordset::SqliteRecordset(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {
  table_.emplace(*connection_);
  // A table with rows puts the cursor on the first one; otherwise position_ keeps its initial
  // value.
  if (table_->First(row_)) Land();
}

// The connection is shared, so it can be closed by another holder while this recordset is still
// open; both cases raise kClosed.
void SqliteRecordset::CheckOpen() const {
  if (closed_) RaiseEngineError(kClosed, "The recordset is closed.");
  if (connection_->closed()) {
    RaiseEngineError(
        kClosed, "The database " + Quoted(connection_->path()) + " of this recordset is closed.");
  }
}

// Call this only after row_ has been filled with the row landed on.
void SqliteRecordset::Land() {
  position_ = Position::kOnRow;
  current_deleted_ = false;
}

void SqliteRecordset::RunOff(Position past_end) {
  // BOF and EOF are both True only when the table has no rows at all.
  position_ = table_->Any() ? past_end : Position::kNoRows;
  current_deleted_ = false;
}

// Returns only when the cursor is on a row not known to be deleted. Moves that have found no row
// also call it just to raise the message that fits the position.
void SqliteRecordset::RequireCurrentRow(const char* doing) const {
  switch (position_) {
    case Position::kOnRow:
      if (!current_deleted_) return;
      RaiseEngineError(kNoCurrentRecord, std::string("No current record for ") + doing +
                                             ": the current row (" +
                                             IdText(row_[kIdColumn].integer) +
                                             ") has been deleted; move to another row.");
    case Position::kNoRows:
      RaiseEngineError(kNoCurrentRecord,
                       std::string("No current record for ") + doing + ": the table has no rows.");
    case Position::kBeforeFirst:
      RaiseEngineError(kNoCurrentRecord, std::string("No current record for ") + doing +
                                             ": the recordset stands before the first row.");
    case Position::kAfterLast:
      RaiseEngineError(kNoCurrentRecord, std::string("No current record for ") + doing +
                                             ": the recordset stands past the last row.");
  }
}

void SqliteRecordset::RaiseDeleted(int64_t id, const char* doing) {
  // Set before raising, so that later calls needing a row fail with kNoCurrentRecord without
  // asking the table, while a move can still start from the id in row_.
  current_deleted_ = true;
  RaiseEngineError(kRowDeleted, "The current row (" + IdText(id) +
                                    ") was deleted by another program; " + doing +
                                    " is not possible. Move to another row.");
}

// The index serves row_, pending_row_ and kExpenseColumns alike, so all three must keep the same
// column order.
size_t SqliteRecordset::ColumnIndex(std::u16string_view name) const {
  if (std::optional<size_t> index = FindExpenseColumn(name)) return *index;
  RaiseEngineError(kNoSuchColumn,
                   "The table 'Expenses' has no column '" + automation::Utf8FromUtf16(name) + "'.");
}

// ---- Position

void SqliteRecordset::SettleEmptiness() {
  // A table found empty may have gained rows since (another program): the cursor then stands
  // before the first of them, so that MoveNext reaches it.
  if (position_ == Position::kNoRows && table_->Any()) position_ = Position::kBeforeFirst;
  // The row just deleted was the last one left: the recordset has no rows now, and BOF and EOF
  // both say so, as on a table found empty, so that a caller testing them stops there.
  if (position_ == Position::kOnRow && current_deleted_ && !table_->Any()) {
    // From here MoveNext looks for the first row instead of one after the deleted id.
    position_ = Position::kNoRows;
  }
}

// Asking can itself change position_, through SettleEmptiness. On a deleted row with other rows
// left, both Bof and Eof are False.
bool SqliteRecordset::Bof() {
  CheckOpen();
  SettleEmptiness();
  return position_ == Position::kNoRows || position_ == Position::kBeforeFirst;
}

// Standing on the last row does not make this True; only a further MoveNext does, so a loop that
// tests Eof before reading still gets the last row.
bool SqliteRecordset::Eof() {
  CheckOpen();
  SettleEmptiness();
  return position_ == Position::kNoRows || position_ == Position::kAfterLast;
}

void SqliteRecordset::MoveFirst() {
  CheckOpen();
  DropPending();
  if (table_->First(row_)) return Land();
  // With kNoRows as the argument, the position is the same whatever Any answers, so the next line
  // is sure to raise.
  RunOff(Position::kNoRows);
  RequireCurrentRow("MoveFirst");
}

void SqliteRecordset::MoveLast(int32_t options) {
  CheckOpen();
  // Checked before DropPending, so a wrong option leaves a row being added or changed as it was.
  if (options != 0) {
    RaiseEngineError(kInvalidArgument,
                     "MoveLast takes the option 0 only (given " + std::to_string(options) + ").");
  }
  DropPending();
  if (table_->Last(row_)) return Land();
  RunOff(Position::kNoRows);
  RequireCurrentRow("MoveLast");
}

void SqliteRecordset::MoveNext() {
  CheckOpen();
  DropPending();
  // With the ids 3, 5 and 9 and the cursor on 5, the first MoveNext lands on 9, the second runs
  // off to kAfterLast without an error, and the third raises.
  switch (position_) {
    case Position::kAfterLast:
      RequireCurrentRow("MoveNext");
      return;
    case Position::kNoRows:
      // EOF is True: there is no next row to move to, unless rows have come since.
      if (table_->First(row_)) return Land();
      RequireCurrentRow("MoveNext");
      return;
    case Position::kBeforeFirst:
      if (table_->First(row_)) return Land();
      // The rows it stood before have gone. The move ends with BOF and EOF both True rather than
      // with an error.
      position_ = Position::kNoRows;
      return;
    case Position::kOnRow:
      if (table_->After(row_[kIdColumn].integer, row_)) return Land();
      RunOff(Position::kAfterLast);
      return;
  }
}

void SqliteRecordset::MovePrevious() {
  CheckOpen();
  DropPending();
  switch (position_) {
    case Position::kBeforeFirst:
      RequireCurrentRow("MovePrevious");
      return;
    case Position::kNoRows:
      // Rows that have come since are entered from the end here, where MoveNext enters them from
      // the start.
      if (table_->Last(row_)) return Land();
      RequireCurrentRow("MovePrevious");
      return;
    case Position::kAfterLast:
      if (table_->Last(row_)) return Land();
      position_ = Position::kNoRows;
      return;
    case Position::kOnRow:
      if (table_->Before(row_[kIdColumn].integer, row_)) return Land();
      RunOff(Position::kBeforeFirst);
      return;
  }
}

int32_t SqliteRecordset::RecordCount() {
  CheckOpen();
  const int64_t count = table_->Count();
  // A count of 2147483648 raises here; cast to int32_t it would turn negative.
  if (count > std::numeric_limits<int32_t>::max()) {
    RaiseEngineError(kTooManyRows, "The table 'Expenses' holds " + std::to_string(count) +
                                       " rows, more than RecordCount can give.");
  }
  return static_cast<int32_t>(count);
}

// ---- Changes

void SqliteRecordset::AddNew() {
  CheckOpen();
  // Clears what an earlier edit left in the buffer, so a column not set before Update is stored as
  // null. No current row is needed, and the cursor stays put.
  for (StoredValue& value : pending_row_) value.SetNull();
  pending_ = Pending::kAdd;
}

void SqliteRecordset::Edit() {
  CheckOpen();
  DropPending();
  RequireCurrentRow("Edit");
  // What is compared at Update is the row as stored now, not as read at the last move.
  const int64_t id = row_[kIdColumn].integer;
  if (!table_->ById(id, row_)) RaiseDeleted(id, "Edit");
  // original_row_ stays untouched for the comparison in Update, while pending_row_ takes the new
  // values.
  original_row_ = row_;
  pending_row_ = row_;
  pending_ = Pending::kEdit;
}

void SqliteRecordset::SetCollect(std::u16string_view column, const Variant& value) {
  CheckOpen();
  const size_t index = ColumnIndex(column);
  if (pending_ == Pending::kNone) {
    RaiseEngineError(kNoPendingRow,
                     "No row is being added or changed: call AddNew or Edit "
                     "before setting the column '" +
                         std::string(kExpenseColumns[index].name_utf8) + "'.");
  }
  // If the conversion throws, the column keeps its earlier value and the row stays pending.
  pending_row_[index] = StoredFromVariant(value, kExpenseColumns[index]);
}

// pending_ is cleared only after success, so after a failure the values set are still there and
// Update can be called again.
void SqliteRecordset::Update(int32_t type, bool force) {
  CheckOpen();
  if (type != 1) {
    RaiseEngineError(kInvalidArgument, "Update takes the update type 1 (regular) only (given " +
                                           std::to_string(type) + ").");
  }
  switch (pending_) {
    case Pending::kNone:
      RaiseEngineError(kNoPendingRow,
                       "Update without AddNew or Edit: no row is being added or "
                       "changed.");
    case Pending::kAdd:
      // One statement outside any transaction: SQLite commits it before it returns.
      last_modified_ = table_->Insert(pending_row_, /*with_id=*/false);
      // The new row does not become the current one; LastModified gives the bookmark to reach it.
      pending_ = Pending::kNone;
      return;
    case Pending::kEdit: {
      const int64_t id = original_row_[kIdColumn].integer;
      // Opened before the row is read again, so no other program can change the row between the
      // comparison and the write.
      Transaction transaction(*connection_, /*write=*/true);
      StoredRow stored;
      if (!table_->ById(id, stored)) {
        if (position_ == Position::kOnRow && row_[kIdColumn].integer == id) current_deleted_ = true;
        RaiseEngineError(kRowDeleted, "The row being changed (" + IdText(id) +
                                          ") was deleted by another program since Edit; "
                                          "nothing was stored.");
      }
      // The whole row is compared, so a change to a column not edited here counts too. If Edit
      // read 125000 and another program stored 130000, Update raises; with force it writes
      // pending_row_ over the change.
      if (!force && stored != original_row_) {
        RaiseEngineError(kRowChanged, "The row being changed (" + IdText(id) +
                                          ") was changed by another program since Edit; "
                                          "nothing was stored. Move to the row again to read "
                                          "its new values, then repeat the change.");
      }
      // Undoes any value set for ExpenseID, so the update reaches the row that Edit read.
      pending_row_[kIdColumn] = original_row_[kIdColumn];
      table_->Update(pending_row_);
      // Commit comes before the members change: if it throws, last_modified_, pending_ and row_
      // are as before.
      transaction.Commit();
      last_modified_ = id;
      pending_ = Pending::kNone;
      // The current row reads back as stored: the schema's column types keep every value as
      // bound (checked on opening), so no second read is needed.
      if (position_ == Position::kOnRow && row_[kIdColumn].integer == id) row_ = pending_row_;
      return;
    }
  }
}

void SqliteRecordset::Delete() {
  CheckOpen();
  DropPending();
  RequireCurrentRow("Delete");
  const int64_t id = row_[kIdColumn].integer;
  if (!table_->Delete(id)) RaiseDeleted(id, "Delete");
  // The cursor stays on the deleted row: reading its fields raises, but MoveNext and MovePrevious
  // go on from its id.
  current_deleted_ = true;
}

// ---- Values and bookmarks

Variant SqliteRecordset::FieldValue(std::u16string_view column) {
  CheckOpen();
  const size_t index = ColumnIndex(column);
  // While a row is being added or changed, its fields read as set so far.
  if (pending_ != Pending::kNone) {
    return VariantFromStored(pending_row_[index], kExpenseColumns[index].kind);
  }
  // The value comes from the copy in row_, so another program's change shows only after a move or
  // Edit reads the row again.
  RequireCurrentRow("reading a field");
  return VariantFromStored(row_[index], kExpenseColumns[index].kind);
}

Variant SqliteRecordset::LastModified() {
  CheckOpen();
  if (!last_modified_) {
    RaiseEngineError(kNoCurrentRecord,
                     "No row has been added or changed through this recordset yet, so there is "
                     "no last modified row.");
  }
  // Moves and Delete leave this id alone, so the bookmark may name a row deleted since;
  // SetBookmark then raises.
  return MakeBookmark(*last_modified_);
}

Variant SqliteRecordset::Bookmark() {
  CheckOpen();
  RequireCurrentRow("taking a bookmark");
  return MakeBookmark(row_[kIdColumn].integer);
}

void SqliteRecordset::SetBookmark(const Variant& bookmark) {
  CheckOpen();
  const std::optional<int64_t> id = ReadBookmark(bookmark);
  if (!id) {
    RaiseEngineError(kNotABookmark,
                     "The value given as a bookmark is not one: use a value that Bookmark or "
                     "LastModified gave.");
  }
  DropPending();
  // A separate row takes the lookup, so a missing row leaves row_ and the cursor where they were,
  // though DropPending has already run.
  StoredRow row;
  if (!table_->ById(*id, row)) {
    RaiseEngineError(kRowDeleted, "The row of the bookmark (" + IdText(*id) +
                                      ") no longer exists: it has been deleted.");
  }
  row_ = std::move(row);
  Land();
}

void SqliteRecordset::Close() {
  // A second Close does nothing: a holder that closes again while rebinding must not fail.
  closed_ = true;
  // The connection is left open, since other holders may share it.
  pending_ = Pending::kNone;
}

}  // namespace database_engine::sqlite
