// The table Expenses of one open file: its schema checked against the seven columns, and the
// statements that the recordset and the tools run on it. The SQL text holds only the schema's
// own names, quoted; every value travels as a bound parameter.
#ifndef DATABASE_ENGINE_SQLITE_EXPENSE_TABLE_H_
#define DATABASE_ENGINE_SQLITE_EXPENSE_TABLE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "database_engine/expense_schema.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/stored_value.h"

namespace database_engine::sqlite {

struct CheckedSchema;  // what checking a file's schema found

class ExpenseTable {
 public:
  // Reads and checks the schema: the table exists (its name matched without regard to case),
  // is an ordinary table whose ExpenseID is its row id, and has the six other columns with
  // declared types under which SQLite keeps what the engine stores unchanged.
  explicit ExpenseTable(Connection& connection);

  Connection& connection() const { return connection_; }
  // The table's and the seven columns' names as the file has them, quoted for SQL (the
  // ledger's reader builds its own statements on them).
  const std::string& quoted_name() const { return table_; }
  const std::array<std::string, kExpenseColumnCount>& quoted_columns() const {
    return column_names_;
  }

  // The row at the edge or next to `id`; false (and `row` untouched) when there is none.
  bool First(StoredRow& row);
  bool Last(StoredRow& row);
  bool After(int64_t id, StoredRow& row);
  bool Before(int64_t id, StoredRow& row);
  bool ById(int64_t id, StoredRow& row);
  bool Any();
  // The exact number of rows: counted on first need and again only when another program has
  // committed since; in between, this connection's own inserts and deletes keep it current.
  int64_t Count();
  // The same, but given up (nothing) rather than taken in one read of the whole table when
  // other programs' commits kept interrupting the count in steps.
  std::optional<int64_t> CountYieldingToWriters();

  // Inserts columns 1..6 of `row`, with its id when `with_id`; returns the new row's id. Runs
  // inside the caller's transaction, which a failure leaves to roll back: an id that does not
  // fit a Long ("no more ids"), a row that a trigger of the file dropped ("refused"), a value
  // beyond the store's limit ("too large").
  int64_t Insert(const StoredRow& row, bool with_id);
  // Stores columns 1..6 of `row` in the row with `row`'s id; false when no row changed (none has
  // that id, or a trigger of the file ignored the change).
  bool Update(const StoredRow& row);
  // False when no row has that id (any more).
  bool Delete(int64_t id);

  // Calls `visit` for each row in id order.
  template <class Visit>
  void ForEach(Visit&& visit);

 private:
  enum Query {
    kFirst,
    kLast,
    kAfter,
    kBefore,
    kById,
    kAny,
    kCount,
    kIdAtOffset,
    kCountFrom,
    kDataVersion,
    kLargestId,
    kAll,
    kInsert,
    kInsertWithId,
    kUpdate,
    kDelete,
    kQueryCount
  };
  Statement& Get(Query query);
  // Checks the schema that the constructor read (the table found, its SQL upper-cased, whether
  // the file has triggers) and gives what the table is known by; raises the engine's error for
  // a table it cannot work with.
  CheckedSchema CheckSchema(const std::optional<std::string>& table_name,
                            const std::string& table_sql, bool triggers);
  bool FetchOne(Query query, const int64_t* id, StoredRow& row);
  static void ReadRow(sqlite3_stmt* statement, StoredRow& row);
  // SQLite's data_version: it moves when another connection has committed.
  uint64_t DataVersion();
  // The rows of the table and the data_version they were counted at, without holding the read
  // lock for the whole table (see the definition); nothing when other programs' commits kept
  // coming between the steps and `or_in_one_read` is false.
  std::optional<RowCount::Counted> CountInSteps(bool or_in_one_read);
  static constexpr int64_t kRowsPerCountStep = 32768;
  static constexpr int kCountAttempts = 4;
  // Keeps the connection's count current after a change of ours of `rows` rows (+1, -1).
  void CountOwnChange(int64_t rows);
  // Binds columns `first_column`.. of `row` from parameter `first_parameter` on; a value beyond
  // the store's limit raises "too large" naming its column.
  void BindColumns(StatementRun& run, const StoredRow& row, size_t first_column,
                   int first_parameter, const char* doing);
  // The largest id the table holds or (with AUTOINCREMENT) ever gave.
  int64_t LargestIdEverGiven();
  // True when the file has the table in which AUTOINCREMENT keeps its sequences.
  bool HasSequence();

  Connection& connection_;
  std::string table_name_;  // the schema's own name
  std::string table_;       // the same, quoted for SQL
  std::string columns_;     // the seven columns in table order, quoted, comma-separated
  std::array<std::string, kExpenseColumnCount> column_names_;  // each quoted
  // The UTF-8 texts of the row being written, which SQLite reads in place until the statement
  // is reset (binding without a copy); declared before the statements so that they outlive them.
  std::array<std::string, kExpenseColumnCount> bound_text_;
  std::array<std::unique_ptr<Statement>, kQueryCount> statements_;
};

template <class Visit>
void ExpenseTable::ForEach(Visit&& visit) {
  StatementRun run(Get(kAll));
  StoredRow row;
  while (run.Step("reading the table Expenses")) {
    ReadRow(run.get(), row);
    visit(row);
  }
}

}  // namespace database_engine::sqlite

#endif  // DATABASE_ENGINE_SQLITE_EXPENSE_TABLE_H_
