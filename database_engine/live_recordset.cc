#include "database_engine/live_recordset.h"

#include <limits>
#include <string>

#include "automation/error.h"
#include "database_engine/bookmark.h"
#include "database_engine/engine_errors.h"
#include "database_engine/write_rules.h"

namespace database_engine {
namespace {

using namespace engine_error;

std::string IdText(int64_t id) {
  return "ExpenseID " + std::to_string(id);
}

}  // namespace

LiveRecordset::LiveRecordset(std::unique_ptr<ExpenseStore> store) : store_(std::move(store)) {
  if (store_->First(row_)) Land();
}

void LiveRecordset::CheckOpen() const {
  if (closed_) RaiseEngineError(kClosed, "The recordset is closed.");
  if (store_->closed()) {
    RaiseEngineError(kClosed,
                     "The database " + store_->DescribedName() + " of this recordset is closed.");
  }
}

void LiveRecordset::Land() {
  position_ = Position::kOnRow;
  current_deleted_ = false;
}

void LiveRecordset::RunOff(Position past_end) {
  // BOF and EOF are both True only when the table has no rows at all.
  position_ = store_->Any() ? past_end : Position::kNoRows;
  current_deleted_ = false;
}

void LiveRecordset::RequireCurrentRow(const char* doing) const {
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

void LiveRecordset::RaiseDeleted(int64_t id, const char* doing) {
  current_deleted_ = true;
  RaiseEngineError(kRowDeleted, "The current row (" + IdText(id) +
                                    ") was deleted by another program; " + doing +
                                    " is not possible. Move to another row.");
}

size_t LiveRecordset::ColumnIndex(std::u16string_view name) const {
  if (std::optional<size_t> index = FindExpenseColumn(name)) return *index;
  RaiseEngineError(kNoSuchColumn,
                   "The table 'Expenses' has no column '" + automation::Utf8FromUtf16(name) + "'.");
}

// ---- Position

void LiveRecordset::SettleEmptiness() {
  // A table found empty may have gained rows since (another program): the cursor then stands
  // before the first of them, so that MoveNext reaches it.
  if (position_ == Position::kNoRows && store_->Any()) position_ = Position::kBeforeFirst;
  // The row just deleted was the last one left: the recordset has no rows now, and BOF and EOF
  // both say so, as on a table found empty, so that a caller testing them stops there.
  if (position_ == Position::kOnRow && current_deleted_ && !store_->Any()) {
    position_ = Position::kNoRows;
  }
}

bool LiveRecordset::Bof() {
  CheckOpen();
  SettleEmptiness();
  return position_ == Position::kNoRows || position_ == Position::kBeforeFirst;
}

bool LiveRecordset::Eof() {
  CheckOpen();
  SettleEmptiness();
  return position_ == Position::kNoRows || position_ == Position::kAfterLast;
}

void LiveRecordset::MoveFirst() {
  CheckOpen();
  DropPending();
  if (store_->First(row_)) return Land();
  RunOff(Position::kNoRows);
  RequireCurrentRow("MoveFirst");
}

void LiveRecordset::MoveLast(int32_t options) {
  CheckOpen();
  if (options != 0) {
    RaiseEngineError(kInvalidArgument,
                     "MoveLast takes the option 0 only (given " + std::to_string(options) + ").");
  }
  DropPending();
  if (store_->Last(row_)) return Land();
  RunOff(Position::kNoRows);
  RequireCurrentRow("MoveLast");
}

void LiveRecordset::MoveNext() {
  CheckOpen();
  DropPending();
  switch (position_) {
    case Position::kAfterLast:
      RequireCurrentRow("MoveNext");
      return;
    case Position::kNoRows:
      // EOF is True: there is no next row to move to, unless rows have come since.
      if (store_->First(row_)) return Land();
      RequireCurrentRow("MoveNext");
      return;
    case Position::kBeforeFirst:
      if (store_->First(row_)) return Land();
      position_ = Position::kNoRows;
      return;
    case Position::kOnRow:
      if (store_->After(row_[kIdColumn].integer, row_)) return Land();
      RunOff(Position::kAfterLast);
      return;
  }
}

void LiveRecordset::MovePrevious() {
  CheckOpen();
  DropPending();
  switch (position_) {
    case Position::kBeforeFirst:
      RequireCurrentRow("MovePrevious");
      return;
    case Position::kNoRows:
      if (store_->Last(row_)) return Land();
      RequireCurrentRow("MovePrevious");
      return;
    case Position::kAfterLast:
      if (store_->Last(row_)) return Land();
      position_ = Position::kNoRows;
      return;
    case Position::kOnRow:
      if (store_->Before(row_[kIdColumn].integer, row_)) return Land();
      RunOff(Position::kBeforeFirst);
      return;
  }
}

int32_t LiveRecordset::RecordCount() {
  CheckOpen();
  return AsRecordCount(store_->Count());
}

std::optional<int32_t> LiveRecordset::RecordCountYieldingToWriters() {
  CheckOpen();
  const std::optional<int64_t> count = store_->CountYieldingToWriters();
  if (!count) return std::nullopt;
  return AsRecordCount(*count);
}

int32_t LiveRecordset::AsRecordCount(int64_t count) {
  if (count > std::numeric_limits<int32_t>::max()) {
    RaiseEngineError(kTooManyRows, "The table 'Expenses' holds " + std::to_string(count) +
                                       " rows, more than RecordCount can give.");
  }
  return static_cast<int32_t>(count);
}

// ---- Changes

void LiveRecordset::AddNew() {
  CheckOpen();
  just_stored_.reset();
  for (StoredValue& value : pending_row_) value.SetNull();
  pending_ = Pending::kAdd;
}

void LiveRecordset::Edit() {
  CheckOpen();
  DropPending();
  RequireCurrentRow("Edit");
  const int64_t id = row_[kIdColumn].integer;
  // A store whose Update compares with the row as read in the same step that stores the change
  // finds a row deleted since then there; reading it here too would only cost a round trip.
  StoredRow stored;
  if (store_->EditReadsTheRow() && !store_->ById(id, stored)) RaiseDeleted(id, "Edit");
  // The change starts from the row as this recordset last read it (the move, bookmark or
  // update that made it current): that is what the caller has seen, and what Update compares
  // the stored row with, so that another program's change since then is never overwritten.
  original_row_ = row_;
  pending_row_ = row_;
  pending_ = Pending::kEdit;
}

void LiveRecordset::SetCollect(std::u16string_view column, const Variant& value) {
  CheckOpen();
  const size_t index = ColumnIndex(column);
  if (pending_ == Pending::kNone) {
    RaiseEngineError(kNoPendingRow,
                     "No row is being added or changed: call AddNew or Edit "
                     "before setting the column '" +
                         std::string(kExpenseColumns[index].name_utf8) + "'.");
  }
  pending_row_[index] = StoredFromVariant(value, kExpenseColumns[index]);
}

void LiveRecordset::Update(int32_t type, bool force) {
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
    case Pending::kAdd: {
      // Everything that could refuse the row (its id, a trigger, a value too large) is found
      // before the commit; once committed, the row as stored is at hand for the read-back.
      const std::unique_ptr<ExpenseStore::WriteTransaction> transaction = store_->BeginWrite();
      const int64_t id = store_->Insert(pending_row_);
      StoredRow stored;
      if (!store_->ById(id, stored)) {
        RaiseChangedNothing(store_->DescribedName(), "adding a row to the table Expenses");
      }
      transaction->Commit();
      Stored(id, std::move(stored));
      return;
    }
    case Pending::kEdit: {
      const int64_t id = original_row_[kIdColumn].integer;
      pending_row_[kIdColumn] = original_row_[kIdColumn];
      const std::unique_ptr<ExpenseStore::WriteTransaction> transaction = store_->BeginWrite();
      StoredRow stored;
      switch (store_->UpdateIfUnchanged(original_row_, pending_row_, force, stored)) {
        case ExpenseStore::Change::kDeleted:
          if (position_ == Position::kOnRow && row_[kIdColumn].integer == id) {
            current_deleted_ = true;
          }
          RaiseEngineError(kRowDeleted, "The row being changed (" + IdText(id) +
                                            ") was deleted by another program since this "
                                            "recordset read it; nothing was stored.");
        case ExpenseStore::Change::kChanged:
          RaiseEngineError(kRowChanged, "The row being changed (" + IdText(id) +
                                            ") was changed by another program since this "
                                            "recordset read it; nothing was stored. Move to the "
                                            "row again to read its new values, then repeat the "
                                            "change.");
        case ExpenseStore::Change::kStored:
          break;
      }
      transaction->Commit();
      if (position_ == Position::kOnRow && row_[kIdColumn].integer == id) row_ = stored;
      Stored(id, std::move(stored));
      return;
    }
  }
}

void LiveRecordset::Stored(int64_t id, StoredRow&& row) {
  pending_ = Pending::kNone;
  last_modified_ = id;
  just_stored_ = std::move(row);
}

void LiveRecordset::Delete() {
  CheckOpen();
  DropPending();
  RequireCurrentRow("Delete");
  const int64_t id = row_[kIdColumn].integer;
  if (!store_->Delete(id)) RaiseNotDeleted(id);
  current_deleted_ = true;
}

void LiveRecordset::RaiseNotDeleted(int64_t id) {
  // Nothing deleted: either the row is gone already, or the file would not let it go.
  StoredRow still_there;
  if (store_->ById(id, still_there)) {
    RaiseChangedNothing(store_->DescribedName(), "deleting the row " + IdText(id));
  }
  RaiseDeleted(id, "Delete");
}

bool LiveRecordset::DeleteAndMoveNext() {
  CheckOpen();
  DropPending();
  RequireCurrentRow("Delete");
  const int64_t id = row_[kIdColumn].integer;
  StoredRow next;
  const ExpenseStore::AfterDelete after = store_->DeleteAndFindNext(id, next);
  if (!after.deleted) RaiseNotDeleted(id);
  // Where MoveNext from the deleted row's place would have gone.
  current_deleted_ = false;
  if (after.next_found) {
    row_ = std::move(next);
    Land();
    return true;
  }
  position_ = after.any_left ? Position::kAfterLast : Position::kNoRows;
  return false;
}

// ---- Values and bookmarks

Variant LiveRecordset::FieldValue(std::u16string_view column) {
  CheckOpen();
  return FieldValueAt(ColumnIndex(column));
}

const StoredValue& LiveRecordset::CheckedFieldAt(size_t index) {
  CheckOpen();
  if (index >= kExpenseColumnCount) {
    RaiseEngineError(kNoSuchColumn, "The table 'Expenses' has no column at place " +
                                        std::to_string(index) + " (it has " +
                                        std::to_string(kExpenseColumnCount) + ").");
  }
  // While a row is being added or changed, its fields read as set so far.
  if (pending_ != Pending::kNone) return pending_row_[index];
  RequireCurrentRow("reading a field");
  return row_[index];
}

Variant LiveRecordset::FieldValueAt(size_t index) {
  const StoredValue& value = FieldAt(index);
  return VariantFromStored(value, kExpenseColumns[index].kind);
}

bool LiveRecordset::FieldTextAt(size_t index, std::u16string& text) {
  const std::u16string* stored = TextFromStored(FieldAt(index), kExpenseColumns[index].kind);
  if (stored == nullptr) return false;
  text.assign(*stored);
  return true;
}

Variant LiveRecordset::LastModified() {
  CheckOpen();
  if (!last_modified_) {
    RaiseEngineError(kNoCurrentRecord,
                     "No row has been added or changed through this recordset yet, so there is "
                     "no last modified row.");
  }
  return MakeBookmark(*last_modified_);
}

Variant LiveRecordset::Bookmark() {
  CheckOpen();
  RequireCurrentRow("taking a bookmark");
  return MakeBookmark(row_[kIdColumn].integer);
}

void LiveRecordset::SetBookmark(const Variant& bookmark) {
  CheckOpen();
  const std::optional<int64_t> id = ReadBookmark(bookmark);
  if (!id) {
    RaiseEngineError(kNotABookmark,
                     "The value given as a bookmark is not one: use a value that Bookmark or "
                     "LastModified gave.");
  }
  // The row that Update has just stored is made current as stored, without reading the file
  // again: what another program does after the commit cannot make the read-back of a row
  // fail whose storing succeeded.
  if (just_stored_ && *id == *last_modified_) {
    row_ = std::move(*just_stored_);
    DropPending();
    return Land();
  }
  DropPending();
  StoredRow row;
  if (!store_->ById(*id, row)) {
    RaiseEngineError(kRowDeleted, "The row of the bookmark (" + IdText(*id) +
                                      ") no longer exists: it has been deleted.");
  }
  row_ = std::move(row);
  Land();
}

void LiveRecordset::Close() {
  // A second Close does nothing: a holder that closes again while rebinding must not fail.
  closed_ = true;
  DropPending();
}

}  // namespace database_engine
