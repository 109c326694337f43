// The tools' operations (expense_file.h) on a PostgreSQL server: make the table Expenses in an
// existing database, append rows in one transaction, walk every row from one snapshot.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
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

// Whether the table has anything under which COPY FROM stores other than the same rows inserted
// one by one would: a rule on INSERT (COPY applies no rules, so a DO INSTEAD NOTHING or a rule
// that rewrites the row would be passed by), a statement-level INSERT trigger (one COPY fires it
// once for a whole batch, not once per row) or a trigger with a transition table (it would see
// the batch as one statement's rows), or row-level security (which the server does not apply to
// COPY FROM, and refuses it for). Row triggers, constraints and defaults act on each copied row
// as on an inserted one. The engine's own statement trigger (kExpensesTableExtras) only tells
// readers that the table changed, which one notice per batch tells as well as one per row.
const Query kCopyDiffersFromInsert = {
    "expense_copy_differs_from_insert",
    "SELECT c.relrowsecurity "
    "OR EXISTS (SELECT 1 FROM pg_rewrite r WHERE r.ev_class = c.oid AND r.ev_type = '3') "
    "OR EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND NOT t.tgisinternal "
    "AND (t.tgtype & 4) <> 0 AND ((t.tgtype & 1) = 0 OR t.tgnewtable IS NOT NULL) "
    "AND NOT (t.tgname = 'expense_changes_notice' AND t.tgnewtable IS NULL "
    "AND t.tgfoid::regproc::text = 'expense_changes_notice')) "
    "FROM pg_class c WHERE c.oid = $1::regclass",
    1};

constexpr const char* kAppendDoing = "adding rows to the table Expenses";
constexpr const char* kInsertDoing = "adding a row to the table Expenses";

// Rows of one kind (with an id given, or without) that are held before they go by COPY: fewer
// (a short import, or rows whose kind keeps changing) are inserted one by one, which costs less
// than a copy's own round trips and savepoint.
constexpr size_t kRowsBeforeCopy = 64;
// The first copied batch's rows; each next batch doubles, up to kAppendRowsInFlight. Each batch
// is a savepoint (a subtransaction of the append's transaction). A server tracks up to 64
// subtransactions of a transaction cheaply; beyond that, other sessions' visibility checks
// slow down while the append runs. Growing batches stay within 64 up to about 3,800,000 rows,
// and small appends still get a first batch soon.
constexpr size_t kFirstBatchRows = 1024;
// How much copy data is gathered before it goes out.
constexpr size_t kCopyChunkBytes = 64 * 1024;

// One field of a COPY text line: \N for a Null, and a backslash before what would otherwise
// end the field or the line (tab, line feed, carriage return) or start an escape (backslash).
void AppendCopyField(const std::optional<std::string>& value, std::string& line) {
  if (!value) {
    line += "\\N";
    return;
  }
  std::string_view rest = *value;
  for (size_t special = rest.find_first_of("\\\t\n\r"); special != std::string_view::npos;
       special = rest.find_first_of("\\\t\n\r")) {
    line.append(rest.substr(0, special));
    const char c = rest[special];
    line += '\\';
    line += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    rest.remove_prefix(special + 1);
  }
  line.append(rest);
}

// The fields of a line that AppendCopyField wrote, as parameters again.
std::vector<std::optional<std::string>> ParseCopyLine(std::string_view line) {
  std::vector<std::optional<std::string>> fields;
  std::string field;
  for (size_t at = 0;; ++at) {
    if (at == line.size() || line[at] == '\t') {
      if (field == "\\N") {
        fields.emplace_back(std::nullopt);
      } else {
        std::string value;
        for (size_t i = 0; i < field.size(); ++i) {
          if (field[i] != '\\' || i + 1 == field.size()) {
            value += field[i];
            continue;
          }
          const char c = field[++i];
          value += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        fields.emplace_back(std::move(value));
      }
      field.clear();
      if (at == line.size()) return fields;
      continue;
    }
    field += line[at];
  }
}

// Whether a failed copy may be the fault of one of its rows (a constraint, a value the server
// refused, a trigger's error), so that replaying the batch row by row finds which; a lock, a
// lost connection or a missing right would fail every row alike.
bool MayBeARowsFault(int32_t number) {
  return number == kChangeRefused || number == kValueNotStorable || number == kValueTooLarge ||
         number == kNoMoreIds || number == kStoreFailure;
}

// Stores rows inside the caller's transaction: in batches of one kind, each sent by COPY in text
// format under a savepoint while the rows are still being given; a batch that the server
// refuses (or that came out short or with an id beyond a Long) is rolled back to its savepoint
// and inserted again row by row, which names the failing row exactly, as a one-by-one append
// would. All or nothing holds through the caller's one transaction.
class ServerAppender {
 public:
  ServerAppender(Connection& connection, size_t* failed_row)
      : connection_(connection), failed_row_(failed_row), table_(FindExpenseTable(connection)) {
    const std::string& id = table_.columns[kIdColumn];
    for (bool with_id : {false, true}) {
      const size_t first = with_id ? 0 : 1;
      const std::string columns = JoinedColumns(table_.columns, first);
      insert_[with_id] = {with_id ? "expense_append_with_id" : "expense_append",
                          "INSERT INTO " + table_.name + " (" + columns + ") VALUES (" +
                              ParameterList(1, kExpenseColumnCount - first) + ") RETURNING " + id,
                          static_cast<int>(kExpenseColumnCount - first)};
      copy_[with_id] = "COPY " + table_.name + " (" + columns + ") FROM STDIN";
    }
    any_beyond_long_ = {"expense_append_any_beyond_long",
                        "SELECT EXISTS (SELECT 1 FROM " + table_.name + " WHERE " + id + " > " +
                            std::to_string(kLargestExpenseId) + ")",
                        0};
  }

  // Converts the row that `next` gave as `index` and queues it; a value that the server cannot
  // hold, or an id beyond a Long, fails here, blaming this row.
  void Add(const ExpenseRow& row, size_t index) {
    std::vector<std::optional<std::string>> parameters;
    try {
      AssignStoredColumns(row, stored_);
      parameters = ColumnParameters(stored_);
      CheckRowFits(parameters, connection_.described_name());
      if (row.expense_id) CheckGivenRowId(*row.expense_id);
    } catch (...) {
      if (failed_row_ != nullptr) *failed_row_ = index;
      throw;
    }
    const bool with_id = row.expense_id.has_value();
    if (rows_ > 0 && (with_id != with_id_ || rows_ == batch_limit_)) FlushBatch();
    if (rows_ == 0) {
      with_id_ = with_id;
      first_index_ = index;
    }
    if (with_id) {
      AppendCopyField(std::to_string(*row.expense_id), data_);
      data_ += '\t';
      largest_given_ = std::max(largest_given_.value_or(*row.expense_id), *row.expense_id);
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (i > 0) data_ += '\t';
      AppendCopyField(parameters[i], data_);
    }
    data_ += '\n';
    ++rows_;
    if (!copying_ && rows_ == kRowsBeforeCopy && CopyIsTheSameAsInsert()) {
      connection_.Execute("SAVEPOINT expense_append_batch", kAppendDoing);
      connection_.BeginCopy(copy_[with_id_], kAppendDoing);
      copying_ = true;
    }
    if (copying_ && data_.size() - sent_ >= kCopyChunkBytes) SendQueued();
  }

  // Stores what is still queued and moves the id sequence past the ids given.
  void Finish() {
    FlushBatch();
    if (!largest_given_) return;
    // Rows that others add meanwhile take ids from the sequence too: the table is held against
    // other writers from here to the commit, so that no id is handed out between reading the
    // sequence and moving it.
    connection_.Execute("LOCK TABLE " + table_.name + " IN SHARE ROW EXCLUSIVE MODE",
                        "locking the table Expenses to move its id sequence");
    connection_.Run(kMoveSequencePast,
                    {table_.name, std::to_string(*largest_given_), table_.id_name},
                    "moving the id sequence of the table Expenses past the ids given");
  }

 private:
  // In pieces of a chunk at most: one long row's escaped line may be beyond what one call takes.
  void SendQueued() {
    while (sent_ < data_.size()) {
      const std::string_view piece = std::string_view(data_).substr(sent_, kCopyChunkBytes);
      connection_.PutCopyData(piece, kAppendDoing);
      sent_ += piece.size();
    }
  }

  void FlushBatch() {
    if (rows_ == 0) return;
    if (!copying_) {
      InsertRowByRow();
    } else {
      copying_ = false;
      bool whole = false;
      try {
        SendQueued();
        const int64_t copied = connection_.EndCopy(kAppendDoing);
        // Fewer rows than sent: a trigger of the table dropped some.
        whole = copied == static_cast<int64_t>(rows_) && !AnyIdBeyondLong();
      } catch (const automation::ComError& error) {
        if (!MayBeARowsFault(error.number())) throw;
      }
      if (!whole) {
        connection_.Execute("ROLLBACK TO SAVEPOINT expense_append_batch", kAppendDoing);
        InsertRowByRow();
      }
      connection_.Execute("RELEASE SAVEPOINT expense_append_batch", kAppendDoing);
      batch_limit_ = std::min(batch_limit_ * 2, kAppendRowsInFlight);
    }
    data_.clear();
    sent_ = 0;
    rows_ = 0;
  }

  // Asked once, when the first batch would go by COPY: an append too short for one costs nothing.
  bool CopyIsTheSameAsInsert() {
    if (!copy_is_insert_) {
      Result result = connection_.Run(kCopyDiffersFromInsert, {table_.name}, kAppendDoing);
      copy_is_insert_ = PQgetvalue(result.get(), 0, 0)[0] != 't';
    }
    return *copy_is_insert_;
  }

  // A new row's id must fit a Long; only a bigint id column can hold one beyond. The server
  // gives the copied rows' ids without telling them: any beyond in the table sends the batch
  // row by row, which checks each row's own (a row beyond that another program stored costs
  // that replay, never a wrong answer).
  bool AnyIdBeyondLong() {
    if (!table_.id_is_bigint) return false;
    Result result = connection_.Run(any_beyond_long_, {}, kAppendDoing);
    return PQgetvalue(result.get(), 0, 0)[0] == 't';
  }

  void InsertRowByRow() {
    std::string_view rest = data_;
    for (size_t i = 0; i < rows_; ++i) {
      const size_t end = rest.find('\n');
      InsertOne(ParseCopyLine(rest.substr(0, end)), first_index_ + i);
      rest.remove_prefix(end + 1);
    }
  }

  void InsertOne(const std::vector<std::optional<std::string>>& parameters, size_t index) {
    try {
      Result result;
      try {
        result = connection_.Run(insert_[with_id_], parameters, kInsertDoing);
      } catch (const automation::ComError&) {
        const Connection::ServerFailure& failure = connection_.last_failure();
        if (!with_id_ || failure.state != "23505" || failure.constraint != table_.primary_key) {
          throw;
        }
        RaiseEngineError(kDuplicateId, "The table " + table_.name + " in " +
                                           connection_.described_name() +
                                           " already holds a row with ExpenseID " +
                                           parameters[0].value_or("") + ".");
      }
      // No row back: a trigger of the table dropped the new row.
      if (PQntuples(result.get()) == 0) {
        RaiseChangedNothing(connection_.described_name(), kInsertDoing);
      }
      CheckNewRowId(std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10),
                    connection_.described_name());
    } catch (...) {
      if (failed_row_ != nullptr) *failed_row_ = index;
      throw;
    }
  }

  Connection& connection_;
  size_t* failed_row_;
  const ServerExpenseTable table_;
  Query insert_[2];        // [with an id given]
  std::string copy_[2];    // the same
  Query any_beyond_long_;  // for a bigint id column

  StoredRow stored_;
  // The batch: its rows as COPY text lines, how much of that went out, whether a copy is open.
  bool with_id_ = false;
  size_t first_index_ = 0;  // the index of its first row among all rows given
  size_t rows_ = 0;
  std::string data_;
  size_t sent_ = 0;
  bool copying_ = false;
  size_t batch_limit_ = kFirstBatchRows;
  std::optional<int64_t> largest_given_;
  std::optional<bool> copy_is_insert_;  // known once a batch is long enough to copy
};

// Stores the rows inside the caller's transaction.
void AppendRows(Connection& connection, const std::function<bool(ExpenseRow&)>& next,
                size_t* failed_row) {
  ServerAppender appender(connection, failed_row);
  ExpenseRow row;
  for (size_t index = 0;; ++index) {
    row = ExpenseRow{};
    if (!next(row)) break;
    appender.Add(row, index);
  }
  appender.Finish();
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
    connection->Execute(CreateExpensesTable(), "creating the table Expenses");
    connection->Execute(kExpensesTableExtras, "creating the table Expenses");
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
      ExpenseRowFromStored(stored, row);
      visit(row);
    }
    if (rows < kWalkBatch) break;
  }
  snapshot.Commit();
}

}  // namespace database_engine::postgres
