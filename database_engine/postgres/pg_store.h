// The table Expenses of a PostgreSQL database as the live recordset's store: the table found in
// the connection's search path (its name and its columns' names matched without regard to
// case), its column types checked, and the prepared statements that each move and change runs.
#ifndef DATABASE_ENGINE_POSTGRES_PG_STORE_H_
#define DATABASE_ENGINE_POSTGRES_PG_STORE_H_

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "database_engine/expense_store.h"
#include "database_engine/postgres/pg_connection.h"

namespace database_engine::postgres {

// The statement that makes the table Expenses as the engine makes it: an identity id that is
// never reused, the amount as exact ten-thousandths in a bigint, dates as timestamp(0), texts.
const std::string& CreateExpensesTable();
// What the engine adds to a table it makes (run after CreateExpensesTable(), in the same schema):
// the trigger whose notices tell the ledger's readers at once that a change was committed (one
// notice on the channel kChangeChannel per statement that changed the table, its payload the
// table's oid, delivered at the commit), and the indexes on the ledger's sort keys.
extern const char kExpensesTableExtras[];

// The table Expenses that the connection's search path reaches, its schema checked: how the
// engine's statements name it and its seven columns (quoted by the server, in the engine's
// order). Raises "no table", "column missing" or "wrong column type" as opening does.
struct ServerExpenseTable {
  std::string name;  // schema-qualified
  std::array<std::string, kExpenseColumnCount> columns;
  std::string id_name;        // the id column's own name, unquoted
  std::string primary_key;    // the name of the primary key's constraint
  bool id_is_bigint = false;  // the id column may hold ids beyond a Long

  bool operator==(const ServerExpenseTable&) const = default;
};
ServerExpenseTable FindExpenseTable(Connection& connection);
// Whether the connection's search path holds a table named Expenses in any case.
bool HasExpenseTable(Connection& connection);

// "a, b, c" of columns[first..], each followed by `each_suffix` and its parameter ("a = $1").
std::string JoinedColumns(const std::array<std::string, kExpenseColumnCount>& columns, size_t first,
                          std::string_view each_suffix = "");
// Row `row` of a result whose columns are the seven in the engine's order.
void ReadStoredRow(const PGresult* result, int row, StoredRow& stored);
// Columns 1..6 of `row` as parameters, each as the server reads it; raises "value not storable"
// for a value that the server cannot hold.
std::vector<std::optional<std::string>> ColumnParameters(const StoredRow& row);

// The most bytes that the values of one row may come to on the server. A row of a table is at
// most 1 GB there (1,073,741,823 bytes with its header: the largest allocation the server
// makes), and so is every message to it: a larger value fails the statement, or ends the
// session as a message it will not read. A little is left for the row's and the message's own
// headers.
inline constexpr size_t kLargestServerRowValues = (size_t{1} << 30) - 1024;
// The bytes that `parameters` (ColumnParameters of a row) take.
size_t ParameterBytes(const std::vector<std::optional<std::string>>& parameters);
// Raises "value too large" (3026) before anything is sent when the row's values come to more
// than `largest` bytes, naming the column that alone is beyond it, or else the largest.
void CheckRowFits(const std::vector<std::optional<std::string>>& parameters,
                  std::string_view server, size_t largest = kLargestServerRowValues);

class PgStore : public ExpenseStore {
 public:
  // Checks the table. With `read_first_row`, the first row comes in the same exchange when this
  // process has opened the same database before (its last check tells how to read it, and the
  // row is kept only when the check finds the table unchanged): First() then gives it.
  explicit PgStore(std::shared_ptr<Connection> connection, bool read_first_row = false);

  bool closed() const override { return connection_->closed(); }
  std::string DescribedName() const override { return connection_->described_name(); }

  bool First(StoredRow& row) override { return FetchOne(kFirst, nullptr, row); }
  bool Last(StoredRow& row) override { return FetchOne(kLast, nullptr, row); }
  bool After(int64_t id, StoredRow& row) override { return FetchOne(kAfter, &id, row); }
  bool Before(int64_t id, StoredRow& row) override { return FetchOne(kBefore, &id, row); }
  bool ById(int64_t id, StoredRow& row) override;
  bool Any() override;
  int64_t Count() override;

  std::unique_ptr<WriteTransaction> BeginWrite() override;
  int64_t Insert(const StoredRow& row) override;
  bool Update(const StoredRow& row) override;
  // One statement in the common case: the update, its comparison with `original` and the
  // read-back of what it stored (one round trip, and committed by itself when it is the
  // transaction's first statement). When it matches no row, the store's general steps tell
  // deleted from changed from a row that a trigger kept as it was.
  Change UpdateIfUnchanged(const StoredRow& original, const StoredRow& row, bool force,
                           StoredRow& stored) override;
  bool Delete(int64_t id) override;
  // The delete, the row after it and whether any row is left, in one statement.
  AfterDelete DeleteAndFindNext(int64_t id, StoredRow& next) override;
  // UpdateIfUnchanged compares with the row as read in the statement that stores the change.
  bool EditReadsTheRow() const override { return false; }

  // The most bytes of values that a row may carry to the server (kLargestServerRowValues).
  // Tests lower it, as a file's length limit is lowered, to see a refusal without a gigabyte of
  // text.
  void set_largest_row_values(size_t bytes) { largest_row_values_ = bytes; }

 private:
  enum QueryIndex {
    kFirst,
    kLast,
    kAfter,
    kBefore,
    kById,
    kByIdForUpdate,
    kAny,
    kCount,
    kInsert,
    kUpdate,
    kUpdateIfUnchanged,
    kDelete,
    kKeptByAPolicy,
    kDeleteAndNext,
    kQueryCount
  };
  class PgWriteTransaction;

  bool FetchOne(QueryIndex query, const int64_t* id, StoredRow& row);
  // The store's general steps inside a transaction: the row read FOR UPDATE, compared, changed
  // and read back.
  Change UpdateByGeneralSteps(const StoredRow& original, const StoredRow& row, bool force,
                              StoredRow& stored);
  // After a change of row `id` that matched no row: raises "no rights" when the row is there to
  // read but a row-level security policy kept this login from changing it.
  void CheckNotKeptByAPolicy(int64_t id, const std::string& doing);
  // The statements each move and change runs, on the table `found`.
  void MakeQueries(const ServerExpenseTable& found);
  // A change's statement: inside the write transaction once that has begun on the server, else
  // as a transaction of its own committed in the same exchange.
  Result RunChange(const Query& query, const std::vector<std::optional<std::string>>& parameters,
                   std::string_view doing);

  std::shared_ptr<Connection> connection_;
  std::array<Query, kQueryCount> queries_;
  std::string table_name_;  // schema-qualified, quoted
  bool id_is_bigint_ = false;
  size_t largest_row_values_ = kLargestServerRowValues;
  PgWriteTransaction* write_ = nullptr;  // the write transaction of this store that is open
  // The row that Insert added in the open write transaction, as the server returned it.
  std::optional<StoredRow> inserted_row_;
  // The first row, read with the check, until the first read of the store (none: no rows).
  std::optional<std::optional<StoredRow>> first_row_;
};

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_PG_STORE_H_
