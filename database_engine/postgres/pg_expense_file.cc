// The tools' operations (expense_file.h) on a PostgreSQL server: make the table Expenses in an
// existing database, append rows in one transaction, walk every row from one snapshot.
#include <string>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/pg_store.h"
#include "database_engine/stored_row.h"
#include "database_engine/write_rules.h"

namespace database_engine::postgres {
namespace {

using namespace engine_error;

// How many rows a walk fetches at a time: its memory, whatever the table's size.
constexpr int kWalkBatch = 1000;

std::string ParameterList(size_t first, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i ? ", $" : "$") + std::to_string(first + i);
  return list;
}

// Moves the id sequence of the table (if its id has one) past `largest`, never back, so that a
// row added later never gets an id that an appended row was given.
const Query kMoveSequencePast = {
    "expense_move_sequence_past",
    "SELECT setval(s.seq, $2::bigint) "
    "FROM (SELECT pg_get_serial_sequence($1, $3)::regclass AS seq) s "
    "JOIN pg_sequence p ON p.seqrelid = s.seq "
    "WHERE p.seqincrement > 0 AND $2::bigint >= COALESCE(pg_sequence_last_value(s.seq) + 1, "
    "p.seqstart)",
    3};

// Stores the rows inside the caller's transaction.
void AppendRows(Connection& connection, const std::function<bool(ExpenseRow&)>& next,
                size_t* failed_row) {
  const ServerExpenseTable table = FindExpenseTable(connection);
  const std::string& id = table.columns[kIdColumn];
  const Query insert = {"expense_append",
                        "INSERT INTO " + table.name + " (" + JoinedColumns(table.columns, 1) +
                            ") VALUES (" + ParameterList(1, kExpenseColumnCount - 1) +
                            ") RETURNING " + id,
                        kExpenseColumnCount - 1};
  const Query insert_with_id = {"expense_append_with_id",
                                "INSERT INTO " + table.name + " (" +
                                    JoinedColumns(table.columns, 0) + ") VALUES (" +
                                    ParameterList(1, kExpenseColumnCount) + ") RETURNING " + id,
                                kExpenseColumnCount};
  constexpr const char* kDoing = "adding a row to the table Expenses";
  const std::string& database = connection.described_name();

  std::optional<int64_t> largest_given;
  StoredRow stored;
  ExpenseRow row;
  for (size_t index = 0;; ++index) {
    row = ExpenseRow{};
    if (!next(row)) break;
    try {
      for (size_t i = 1; i < kExpenseColumnCount; ++i) {
        stored[i] = StoredFromVariant(row.columns[i - 1], kExpenseColumns[i]);
      }
      std::vector<std::optional<std::string>> parameters = ColumnParameters(stored);
      Result result;
      if (row.expense_id) {
        CheckGivenRowId(*row.expense_id);
        parameters.insert(parameters.begin(), std::to_string(*row.expense_id));
        try {
          result = connection.Run(insert_with_id, parameters, kDoing);
        } catch (const automation::ComError&) {
          const Connection::ServerFailure& failure = connection.last_failure();
          if (failure.state != "23505" || failure.constraint != table.primary_key) throw;
          RaiseEngineError(kDuplicateId, "The table " + table.name + " in " + database +
                                             " already holds a row with ExpenseID " +
                                             std::to_string(*row.expense_id) + ".");
        }
        largest_given = std::max(largest_given.value_or(*row.expense_id), *row.expense_id);
      } else {
        result = connection.Run(insert, parameters, kDoing);
      }
      // No row back: a trigger of the table dropped the new row.
      if (PQntuples(result.get()) == 0) RaiseChangedNothing(database, kDoing);
      CheckNewRowId(std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10), database);
    } catch (...) {
      if (failed_row != nullptr) *failed_row = index;
      throw;
    }
  }
  if (largest_given) {
    // Rows that others add meanwhile take ids from the sequence too: the table is held against
    // other writers from here to the commit, so that no id is handed out between reading the
    // sequence and moving it.
    connection.Execute("LOCK TABLE " + table.name + " IN SHARE ROW EXCLUSIVE MODE",
                       "locking the table Expenses to move its id sequence");
    connection.Run(kMoveSequencePast, {table.name, std::to_string(*largest_given), table.id_name},
                   "moving the id sequence of the table Expenses past the ids given");
  }
}

}  // namespace

void CreateServerTable(const std::string& uri, const std::function<bool(ExpenseRow&)>& next) {
  std::shared_ptr<Connection> connection = Connection::Open(uri, LockWait());
  // One transaction makes the table and stores its rows: nobody sees the table before it is
  // whole, and a failure or a process that ends early leaves nothing behind (the server rolls
  // back what an unfinished transaction did).
  Transaction transaction(*connection);
  if (HasExpenseTable(*connection)) {
    RaiseEngineError(kFileExists, "The database " + connection->described_name() +
                                      " already has a table 'Expenses' in its search path; it "
                                      "was left as it is.");
  }
  try {
    connection->Execute(kCreateExpensesTable, "creating the table Expenses");
  } catch (const automation::ComError& error) {
    // No schema to create in, or no right to create there.
    if (error.number() != kReadOnly && error.number() != kStoreFailure) throw;
    RaiseEngineError(kCannotCreate, automation::Utf8FromUtf16(error.description()) +
                                        " Give a database and search path where this user may "
                                        "create tables.");
  }
  if (next) AppendRows(*connection, next, nullptr);
  transaction.Commit();
}

void AppendServerRows(const std::string& uri, const std::function<bool(ExpenseRow&)>& next,
                      size_t* failed_row) {
  std::shared_ptr<Connection> connection = Connection::Open(uri, LockWait());
  Transaction transaction(*connection);
  AppendRows(*connection, next, failed_row);
  transaction.Commit();
}

void ForEachServerRow(const std::string& uri, const std::function<void(const ExpenseRow&)>& visit) {
  std::shared_ptr<Connection> connection = Connection::Open(uri, LockWait());
  const ServerExpenseTable table = FindExpenseTable(*connection);
  // One snapshot for the whole walk; a cursor on the server hands the rows out in batches, so
  // memory stays the same for any size of table.
  Transaction snapshot(*connection, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
  connection->Execute("DECLARE expense_walk NO SCROLL CURSOR FOR SELECT " +
                          JoinedColumns(table.columns, 0) + " FROM " + table.name + " ORDER BY " +
                          table.columns[kIdColumn],
                      "reading the table Expenses");
  const std::string fetch = "FETCH FORWARD " + std::to_string(kWalkBatch) + " FROM expense_walk";
  StoredRow stored;
  ExpenseRow row;
  for (;;) {
    Result batch = connection->Execute(fetch, "reading the table Expenses");
    const int rows = PQntuples(batch.get());
    for (int i = 0; i < rows; ++i) {
      ReadStoredRow(batch.get(), i, stored);
      row.expense_id = stored[kIdColumn].integer;
      for (size_t c = 1; c < kExpenseColumnCount; ++c) {
        row.columns[c - 1] = VariantFromStored(stored[c], kExpenseColumns[c].kind);
      }
      visit(row);
    }
    if (rows < kWalkBatch) break;
  }
  snapshot.Commit();
}

}  // namespace database_engine::postgres
