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
extern const char kCreateExpensesTable[];
// What the engine adds to a table it makes (run after kCreateExpensesTable, in the same schema):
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

class PgStore : public ExpenseStore {
 public:
  explicit PgStore(std::shared_ptr<Connection> connection);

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
    kQueryCount
  };
  class PgWriteTransaction;

  bool FetchOne(QueryIndex query, const int64_t* id, StoredRow& row);

  std::shared_ptr<Connection> connection_;
  std::array<Query, kQueryCount> queries_;
  bool id_is_bigint_ = false;
  PgWriteTransaction* write_ = nullptr;  // the write transaction of this store that is open
  // The row that Insert added in the open write transaction, as the server returned it.
  std::optional<StoredRow> inserted_row_;
};

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_PG_STORE_H_
