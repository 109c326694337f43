// The expense database engine: engine, workspace, database, recordset and field, as the
// expense components use them. The objects are C++ interfaces inside one library (the engine is
// linked into each component library that uses it); failures throw ComError with the engine's
// number, source ("Database engine") and a description that says exactly what went wrong (the
// table of numbers is engine_errors.h).
//
// Nothing above this header may know which store sits behind it: an SQLite file (sqlite/) or a
// PostgreSQL server (postgres/), chosen by the database's name.
#ifndef DATABASE_ENGINE_ENGINE_H_
#define DATABASE_ENGINE_ENGINE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"

namespace database_engine {

using automation::Variant;

class Recordset {
 public:
  virtual ~Recordset() = default;

  // True (both) only when the recordset has no rows; Bof after MovePrevious leaves the first
  // row, Eof after MoveNext leaves the last.
  virtual bool Bof() = 0;
  virtual bool Eof() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast(int32_t options = 0) = 0;
  virtual void MoveNext() = 0;
  virtual void MovePrevious() = 0;
  // Exact number of rows; 0 exactly when none remains, counting a Delete just made.
  virtual int32_t RecordCount() = 0;
  // The same number for a caller that can ask again later, such as a counter working in the
  // background: it never holds other programs' commits off for longer than one short step of
  // the count, and gives nothing when their commits kept coming between the steps. RecordCount
  // then ends with one read over the whole table, which every writer of a file waits for.
  virtual std::optional<int32_t> RecordCountYieldingToWriters() = 0;

  virtual void AddNew() = 0;
  virtual void Edit() = 0;
  // Sets a column of the row begun by AddNew or Edit (column names without regard to case).
  virtual void SetCollect(std::u16string_view column, const Variant& value) = 0;
  // Stores the row begun: one committed transaction. Type 1 is the regular update.
  virtual void Update(int32_t type = 1, bool force = false) = 0;
  virtual void Delete() = 0;
  // Delete, then MoveNext, as one action (one round trip on a server); true when the cursor
  // landed on a row, false when it stands past the last row or the table is empty now (where
  // Eof would then say True).
  virtual bool DeleteAndMoveNext() = 0;

  // The current row's value of a column; Null when empty.
  virtual Variant FieldValue(std::u16string_view column) = 0;
  // The same for the column at `place` in the table's order (kExpenseColumns: 0 is ExpenseID),
  // for a caller that looks each name up once rather than on every row.
  virtual Variant FieldValueAt(size_t place) = 0;
  // For a field at `place` whose value FieldValueAt gives as a String: assigns that text to
  // `text`, reusing its storage, and gives true, so that a caller keeping its own copy of every
  // row's texts makes no String per field. Gives false, leaving `text` as it was, for any
  // other value and for every value of a date column (read those with FieldValueAt). Raises
  // the errors FieldValueAt raises.
  virtual bool FieldTextAt(size_t place, std::u16string& text) = 0;
  // Bookmarks are byte arrays (Variant of VT_ARRAY | VT_UI1).
  virtual Variant LastModified() = 0;
  virtual Variant Bookmark() = 0;
  virtual void SetBookmark(const Variant& bookmark) = 0;

  virtual void Close() = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // An updatable recordset over the whole table that moves both ways.
  virtual std::shared_ptr<Recordset> OpenRecordset(std::u16string_view table) = 0;
  virtual void Close() = 0;
  virtual const std::u16string& name() const = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // A name that starts with "postgresql://" or "postgres://" (any case) is a server's connection
  // URI; any other name is a file path. Opening never creates a file or a table.
  virtual std::shared_ptr<Database> OpenDatabase(std::u16string_view name) = 0;
};

class DBEngine {
 public:
  virtual ~DBEngine() = default;
  // Workspace 0 is the default workspace; any other index fails.
  virtual Workspace& Workspaces(int16_t index) = 0;
};

// The library's one engine object, made on first need and then reused by every instance.
DBEngine& SharedEngine();

// ---- For tools and tests.

// How long a writer (or a reader meeting a writer's commit) waits on another program's lock
// before it fails with "locked by another program". Applies to databases opened afterwards;
// 5 seconds unless set.
void SetLockWait(std::chrono::milliseconds wait);
std::chrono::milliseconds LockWait();

// The operations of the tools on a whole file (create, append, walk) are database_engine/
// expense_file.h's, outside the components' reach.

}  // namespace database_engine

#endif  // DATABASE_ENGINE_ENGINE_H_
