#include "database_engine/sqlite/expense_table.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "automation/ascii.h"
#include "database_engine/engine_errors.h"
#include "database_engine/write_rules.h"

namespace database_engine::sqlite {
namespace {

using namespace engine_error;

std::string QuotedName(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string ColumnText(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return text != nullptr ? std::string(text) : std::string();
}

// SQLite's rules for the affinity a declared type gives a column.
enum class Affinity { kInteger, kText, kNone, kReal, kNumeric };
Affinity AffinityOf(std::string_view declared) {
  const std::string type = automation::AsciiUppered(declared);
  if (type.find("INT") != std::string::npos) return Affinity::kInteger;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos) {
    return Affinity::kText;
  }
  if (type.empty() || type.find("BLOB") != std::string::npos) return Affinity::kNone;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos) {
    return Affinity::kReal;
  }
  return Affinity::kNumeric;
}

// Whether a column of that affinity keeps what the engine stores in a column of `kind` as it
// was given: a REAL amount would turn exact ten-thousandths into floating point, a numeric
// text column would turn "00123" into 123. A date column keeps its text under any affinity
// (DATETIME, say): 'YYYY-MM-DD HH:MM:SS' is never read as a number.
bool KeepsValues(Affinity affinity, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kMoney:
      return affinity == Affinity::kInteger || affinity == Affinity::kNumeric ||
             affinity == Affinity::kNone;
    case ColumnKind::kText:
      return affinity == Affinity::kText || affinity == Affinity::kNone;
    case ColumnKind::kDate:
      return true;
    case ColumnKind::kId:
      break;
  }
  return false;
}

const char* ExpectedType(ColumnKind kind) {
  return kind == ColumnKind::kMoney ? "INTEGER" : "TEXT";
}

// A change that failed may have done part of its work (a trigger's, say): the count is taken
// again rather than guessed.
struct ForgetCountUnlessDone {
  explicit ForgetCountUnlessDone(RowCount& count) : count(count) {}
  ~ForgetCountUnlessDone() {
    if (!done) count.Forget();
  }
  RowCount& count;
  bool done = false;
};

}  // namespace

// What checking a file's schema found: the table's own name, its seven columns as the schema
// spells them (quoted), and whether the file has triggers.
struct CheckedSchema {
  std::string table_name;
  std::array<std::string, kExpenseColumnCount> column_names;
  bool triggers = false;
};

namespace {

// Schemas already checked, by the text of the file's whole schema. What the checks read (the
// columns' declared types and keys, the table's kind, its triggers) follows from that text
// alone, so a file whose schema reads the same passes as it did, and its checks (two table-
// valued pragmas, the costliest part of an open) are not run again. Shared by the process's
// connections; a few schemas are kept (one is the common case).
class CheckedSchemas {
 public:
  std::optional<CheckedSchema> Find(const std::string& schema_text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [text, checked] : entries_) {
      if (text == schema_text) return checked;
    }
    return std::nullopt;
  }
  void Add(const std::string& schema_text, const CheckedSchema& checked) {
    if (schema_text.size() > kLargestKept) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() == kKept) entries_.erase(entries_.begin());
    entries_.emplace_back(schema_text, checked);
  }

 private:
  static constexpr size_t kKept = 8;
  static constexpr size_t kLargestKept = 64 * 1024;
  std::mutex mutex_;
  std::vector<std::pair<std::string, CheckedSchema>> entries_;
};

CheckedSchemas& SharedCheckedSchemas() {
  // Destroyed with the library that holds it: a component library unloaded and loaded again
  // must leave nothing behind. No connection outlives the library's static objects.
  static CheckedSchemas schemas;
  return schemas;
}

// Appends a value of the schema to its text, length first, so that no two schemas read alike.
void AppendSchemaValue(std::string& text, sqlite3_stmt* statement, int index) {
  const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (value == nullptr) {
    text += "-;";
    return;
  }
  const int bytes = sqlite3_column_bytes(statement, index);
  text += std::to_string(bytes);
  text += ':';
  text.append(value, static_cast<size_t>(bytes));
}

}  // namespace

ExpenseTable::ExpenseTable(Connection& connection) : connection_(connection) {
  // One reading of the schema, which is also the text it is known by.
  std::string schema_text;
  std::optional<std::string> table_name;
  std::string table_sql;
  bool triggers = false;
  {
    Statement schema(connection, "SELECT type, name, sql FROM sqlite_master");
    StatementRun run(schema);
    while (run.Step("reading the database's schema")) {
      for (int i = 0; i < 3; ++i) AppendSchemaValue(schema_text, run.get(), i);
      const std::string type = ColumnText(run.get(), 0);
      if (type == "trigger") triggers = true;
      if (type != "table") continue;
      const std::string name = ColumnText(run.get(), 1);
      if (!table_name && SameNameIgnoringCase(std::string_view(name), "Expenses")) {
        table_name = name;
        table_sql = automation::AsciiUppered(ColumnText(run.get(), 2));
      }
    }
  }
  std::optional<CheckedSchema> checked = SharedCheckedSchemas().Find(schema_text);
  if (!checked) {
    checked = CheckSchema(table_name, table_sql, triggers);
    SharedCheckedSchemas().Add(schema_text, *checked);
  }
  // A trigger (of a file from elsewhere) may add or remove rows beside ours.
  connection.row_count().SetTracksOwnChanges(!checked->triggers);
  column_names_ = checked->column_names;
  table_name_ = checked->table_name;
  table_ = QuotedName(table_name_);
  for (size_t i = 0; i < kExpenseColumnCount; ++i) {
    if (i > 0) columns_ += ", ";
    columns_ += column_names_[i];
  }
}

CheckedSchema ExpenseTable::CheckSchema(const std::optional<std::string>& table_name,
                                        const std::string& table_sql, bool triggers) {
  Connection& connection = connection_;
  const std::string& file = connection.described_name();
  if (!table_name) {
    RaiseEngineError(kNoSuchTable, "The database " + file + " has no table 'Expenses'.");
  }
  if (table_sql.rfind("CREATE VIRTUAL", 0) == 0) {
    RaiseEngineError(kNoSuchTable, "The table 'Expenses' in " + file +
                                       " is a virtual table, which the engine cannot open.");
  }

  struct Found {
    std::string name, declared_type;
    int primary_key = 0;
  };
  std::array<std::optional<Found>, kExpenseColumnCount> found;
  int primary_key_columns = 0;
  {
    Statement info(connection, "SELECT name, type, pk FROM pragma_table_info(?1)");
    StatementRun run(info);
    run.BindText(1, *table_name);
    while (run.Step("reading the columns of the table Expenses")) {
      Found column{ColumnText(run.get(), 0), ColumnText(run.get(), 1),
                   sqlite3_column_int(run.get(), 2)};
      if (column.primary_key > 0) ++primary_key_columns;
      if (std::optional<size_t> index = FindExpenseColumn(std::string_view(column.name))) {
        found[*index] = std::move(column);
      }
    }
  }
  bool primary_key_index = false;
  {
    Statement indexes(connection, "SELECT count(*) FROM pragma_index_list(?1) WHERE origin = 'pk'");
    StatementRun run(indexes);
    run.BindText(1, *table_name);
    run.Step("reading the indexes of the table Expenses");
    primary_key_index = sqlite3_column_int(run.get(), 0) > 0;
  }

  CheckedSchema checked;
  checked.table_name = *table_name;
  checked.triggers = triggers;
  for (size_t i = 0; i < kExpenseColumnCount; ++i) {
    const ExpenseColumn& column = kExpenseColumns[i];
    if (!found[i]) {
      RaiseEngineError(kMissingColumn, "The table 'Expenses' in " + file + " has no column '" +
                                           std::string(column.name_utf8) + "'.");
    }
    const Found& actual = *found[i];
    if (column.kind == ColumnKind::kId) {
      // Only an INTEGER PRIMARY KEY of a table with row ids is the row id itself, which the
      // database assigns and the cursor is keyed on.
      if (actual.primary_key != 1 || primary_key_columns != 1 ||
          automation::AsciiUppered(actual.declared_type) != "INTEGER" || primary_key_index) {
        RaiseEngineError(kWrongColumnType,
                         "The column 'ExpenseID' of the table 'Expenses' in " + file +
                             " is not the table's INTEGER PRIMARY KEY (declared as '" +
                             actual.declared_type + "'); the engine needs it as the row id.");
      }
    } else if (!KeepsValues(AffinityOf(actual.declared_type), column.kind)) {
      RaiseEngineError(kWrongColumnType, "The column '" + std::string(column.name_utf8) +
                                             "' of the table 'Expenses' in " + file +
                                             " is declared as '" + actual.declared_type +
                                             "', which would alter the values stored; it " +
                                             "must be declared " + ExpectedType(column.kind) + ".");
    }
    checked.column_names[i] = QuotedName(actual.name);
  }

  return checked;
}

Statement& ExpenseTable::Get(Query query) {
  std::unique_ptr<Statement>& statement = statements_[query];
  if (statement) return *statement;
  const std::string& id = column_names_[kIdColumn];
  const std::string select = "SELECT " + columns_ + " FROM " + table_;
  std::string sql;
  switch (query) {
    case kFirst:
      sql = select + " ORDER BY " + id + " LIMIT 1";
      break;
    case kLast:
      sql = select + " ORDER BY " + id + " DESC LIMIT 1";
      break;
    case kAfter:
      sql = select + " WHERE " + id + " > ?1 ORDER BY " + id + " LIMIT 1";
      break;
    case kBefore:
      sql = select + " WHERE " + id + " < ?1 ORDER BY " + id + " DESC LIMIT 1";
      break;
    case kById:
      sql = select + " WHERE " + id + " = ?1";
      break;
    case kAny:
      sql = "SELECT 1 FROM " + table_ + " LIMIT 1";
      break;
    case kCount:
      sql = "SELECT count(*) FROM " + table_;
      break;
    case kIdAtOffset:
      sql = "SELECT " + id + " FROM " + table_ + " WHERE " + id + " >= ?1 ORDER BY " + id +
            " LIMIT 1 OFFSET ?2";
      break;
    case kCountFrom:
      sql = "SELECT count(*) FROM " + table_ + " WHERE " + id + " >= ?1";
      break;
    case kDataVersion:
      sql = "PRAGMA data_version";
      break;
    case kLargestId:
      sql = "SELECT max(" + id + ") FROM " + table_;
      break;
    case kAll:
      sql = select + " ORDER BY " + id;
      break;
    case kInsert:
    case kInsertWithId: {
      const size_t first = query == kInsert ? 1 : 0;
      std::string names, values;
      for (size_t i = first; i < kExpenseColumnCount; ++i) {
        if (i > first) {
          names += ", ";
          values += ", ";
        }
        names += column_names_[i];
        values += "?" + std::to_string(i - first + 1);
      }
      // The new id is read with sqlite3_last_insert_rowid rather than RETURNING, which would
      // make SQLite open and close a scratch table for every row.
      sql = "INSERT INTO " + table_ + " (" + names + ") VALUES (" + values + ")";
      break;
    }
    case kUpdate: {
      std::string assignments;
      for (size_t i = 1; i < kExpenseColumnCount; ++i) {
        if (i > 1) assignments += ", ";
        assignments += column_names_[i] + " = ?" + std::to_string(i + 1);
      }
      sql = "UPDATE " + table_ + " SET " + assignments + " WHERE " + id + " = ?1";
      break;
    }
    case kDelete:
      sql = "DELETE FROM " + table_ + " WHERE " + id + " = ?1";
      break;
    case kQueryCount:
      break;
  }
  statement =
      std::make_unique<Statement>(connection_, sql, "preparing to work on the table Expenses");
  return *statement;
}

void ExpenseTable::ReadRow(sqlite3_stmt* statement, StoredRow& row) {
  ReadColumns(statement, row);
}

// Inline into each move: see StatementRun's reset.
inline bool ExpenseTable::FetchOne(Query query, const int64_t* id, StoredRow& row) {
  StatementRun run(Get(query));
  if (id != nullptr) run.BindInt64(1, *id);
  if (!run.Step("reading the table Expenses")) return false;
  ReadRow(run.get(), row);
  return true;
}

bool ExpenseTable::First(StoredRow& row) {
  return FetchOne(kFirst, nullptr, row);
}
bool ExpenseTable::Last(StoredRow& row) {
  return FetchOne(kLast, nullptr, row);
}
bool ExpenseTable::After(int64_t id, StoredRow& row) {
  return FetchOne(kAfter, &id, row);
}
bool ExpenseTable::Before(int64_t id, StoredRow& row) {
  return FetchOne(kBefore, &id, row);
}
bool ExpenseTable::ById(int64_t id, StoredRow& row) {
  return FetchOne(kById, &id, row);
}

bool ExpenseTable::Any() {
  StatementRun run(Get(kAny));
  return run.Step("reading the table Expenses");
}

uint64_t ExpenseTable::DataVersion() {
  StatementRun run(Get(kDataVersion));
  run.Step("reading the database's change counter");
  return static_cast<uint64_t>(sqlite3_column_int64(run.get(), 0));
}

int64_t ExpenseTable::Count() {
  return *connection_.row_count().TryGet(DataVersion(), [this] { return CountInSteps(true); });
}

std::optional<int64_t> ExpenseTable::CountYieldingToWriters() {
  return connection_.row_count().TryGet(DataVersion(), [this] { return CountInSteps(false); });
}

// A count of the whole table in one read transaction would hold the file's read lock for all of
// it (some 30 ms at a million rows, far longer on a busy machine), and in a file with a rollback
// journal every program's commit waits that long: the desk's panel, whose commit runs on the
// window's thread, froze the window whenever its row counter recounted. So the rows are counted
// a step of kRowsPerCountStep at a time, each step a read transaction of its own (a commit
// waits for one step at the most), and the steps add up to an exact count of one moment when
// no other connection committed between the first and the last (data_version, read inside
// each step, has not moved). When one did, counting starts again; after kCountAttempts tries
// in steps the count is taken in one transaction, so that a stream of writers cannot keep it
// from ever finishing, unless the caller would rather ask again later.
std::optional<RowCount::Counted> ExpenseTable::CountInSteps(bool or_in_one_read) {
  for (int attempt = 0; attempt < kCountAttempts; ++attempt) {
    RowCount::Counted counted{};
    int64_t from = std::numeric_limits<int64_t>::min();
    bool consistent = true;
    for (bool first_step = true;; first_step = false) {
      Transaction step(connection_, /*write=*/false);
      const uint64_t stamp = DataVersion();
      if (first_step) {
        counted.stamp = stamp;
      } else if (stamp != counted.stamp) {
        consistent = false;
        break;
      }
      // The row kRowsPerCountStep rows on from `from`: when there is one, exactly that many
      // rows lie before it; when there is none, what is left is counted.
      std::optional<int64_t> next;
      {
        StatementRun run(Get(kIdAtOffset));
        run.BindInt64(1, from);
        run.BindInt64(2, kRowsPerCountStep);
        if (run.Step("counting the rows of the table Expenses"))
          next = sqlite3_column_int64(run.get(), 0);
      }
      if (next) {
        counted.rows += kRowsPerCountStep;
        from = *next;
        step.Commit();
        continue;
      }
      {
        StatementRun run(Get(kCountFrom));
        run.BindInt64(1, from);
        run.Step("counting the rows of the table Expenses");
        counted.rows += sqlite3_column_int64(run.get(), 0);
      }
      step.Commit();
      break;
    }
    if (consistent) return counted;
  }
  if (!or_in_one_read) return std::nullopt;
  Transaction snapshot(connection_, /*write=*/false);
  RowCount::Counted counted{};
  {
    StatementRun run(Get(kCount));
    run.Step("counting the rows of the table Expenses");
    counted.rows = sqlite3_column_int64(run.get(), 0);
  }
  counted.stamp = DataVersion();
  snapshot.Commit();
  return counted;
}

void ExpenseTable::CountOwnChange(int64_t rows) {
  RowCount& count = connection_.row_count();
  if (!count.tracks_own_changes()) return count.Forget();
  if (rows > 0) count.Added(rows);
  if (rows < 0) count.Removed(-rows);
}

void ExpenseTable::BindColumns(StatementRun& run, const StoredRow& row, size_t first_column,
                               int first_parameter, const char* doing) {
  for (size_t i = first_column; i < kExpenseColumnCount; ++i) {
    const int code = BindValue(run.get(), first_parameter + static_cast<int>(i - first_column),
                               row[i], bound_text_[i]);
    if (code == SQLITE_TOOBIG) {
      const StoredValue& value = row[i];
      const size_t bytes = value.type == StoredValue::Type::kText
                               ? value.text.size() * sizeof(char16_t)
                               : value.blob.size();
      RaiseEngineError(kValueTooLarge,
                       "The value for the column '" + std::string(kExpenseColumns[i].name_utf8) +
                           "' is too large to store in " + connection_.described_name() + " (" +
                           std::to_string(bytes) + " bytes; the database takes at most " +
                           std::to_string(connection_.LengthLimit()) +
                           "). Nothing was stored; shorten it.");
    }
    if (code != SQLITE_OK) connection_.Fail(code, doing);
  }
}

int64_t ExpenseTable::Insert(const StoredRow& row, bool with_id) {
  constexpr const char* kDoing = "adding a row to the table Expenses";
  if (with_id) CheckGivenRowId(row[kIdColumn].integer);
  ForgetCountUnlessDone guard(connection_.row_count());
  StatementRun run(Get(with_id ? kInsertWithId : kInsert));
  BindColumns(run, row, with_id ? 0 : 1, 1, kDoing);
  const int code = run.StepCode();
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY && with_id) {
    RaiseEngineError(kDuplicateId, "The table 'Expenses' in " + connection_.described_name() +
                                       " already holds a row with ExpenseID " +
                                       std::to_string(row[kIdColumn].integer) + ".");
  }
  // SQLite answers "full" also when it has no row id left to give; that is not a full disk.
  if ((code & 0xFF) == SQLITE_FULL && !with_id && LargestIdEverGiven() >= kLargestExpenseId) {
    RaiseNoMoreIds(connection_.described_name());
  }
  if (code != SQLITE_DONE) connection_.Fail(code, kDoing);
  // Done without a row stored: a trigger of the file dropped the new row (RAISE(IGNORE)). The
  // count is of this statement's own row only, not of what triggers did beside it.
  if (sqlite3_changes(connection_.handle()) == 0) {
    RaiseChangedNothing(connection_.described_name(), kDoing);
  }
  // The id of the row this statement stored (a trigger's own inserts do not move it).
  const int64_t id = sqlite3_last_insert_rowid(connection_.handle());
  CheckNewRowId(id, connection_.described_name());
  guard.done = true;
  CountOwnChange(+1);
  return id;
}

int64_t ExpenseTable::LargestIdEverGiven() {
  int64_t largest = 0;
  {
    StatementRun run(Get(kLargestId));
    if (run.Step("reading the table Expenses")) largest = sqlite3_column_int64(run.get(), 0);
  }
  // A table with AUTOINCREMENT keeps the largest id it ever gave in sqlite_sequence, which
  // exists only in files that have such a table.
  if (!HasSequence()) return largest;
  Statement sequence(connection_, "SELECT seq FROM sqlite_sequence WHERE name = ?1",
                     "reading the table Expenses");
  StatementRun run(sequence);
  run.BindText(1, table_name_);
  if (run.Step("reading the table Expenses")) {
    largest = std::max<int64_t>(largest, sqlite3_column_int64(run.get(), 0));
  }
  return largest;
}

bool ExpenseTable::HasSequence() {
  Statement exists(connection_,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                   "name = 'sqlite_sequence'",
                   "reading the database's schema");
  StatementRun run(exists);
  return run.Step("reading the database's schema") && sqlite3_column_int(run.get(), 0) > 0;
}

bool ExpenseTable::Update(const StoredRow& row) {
  constexpr const char* kDoing = "changing a row of the table Expenses";
  StatementRun run(Get(kUpdate));
  run.BindInt64(1, row[kIdColumn].integer);
  BindColumns(run, row, 1, 2, kDoing);
  run.Step(kDoing);
  return sqlite3_changes(connection_.handle()) > 0;
}

bool ExpenseTable::Delete(int64_t id) {
  ForgetCountUnlessDone guard(connection_.row_count());
  StatementRun run(Get(kDelete));
  run.BindInt64(1, id);
  run.Step("deleting a row of the table Expenses");
  const bool deleted = sqlite3_changes(connection_.handle()) > 0;
  guard.done = true;
  if (deleted) CountOwnChange(-1);
  return deleted;
}

}  // namespace database_engine::sqlite
