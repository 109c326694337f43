// The ledger's reader (expense_reader.h) on a PostgreSQL server: its own connection, statements
// built from the table's quoted names and the shape of the filter (each shape prepared once),
// every value a parameter; the change notices of the trigger that CreateServerTable makes.
#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_reader.h"
#include "database_engine/group_totaller.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/pg_store.h"
#include "database_engine/stored_row.h"

namespace database_engine::postgres {
namespace {

using namespace engine_error;

constexpr const char* kReadDoing = "reading the table Expenses for the ledger";
// Without the trigger's notices, how often the server's statistics of the table are looked at.
constexpr std::chrono::seconds kStatisticsLookEvery{1};

using Parameters = std::vector<std::optional<std::string>>;

// The first column is the oid as text, the form in which Changed() compares it with a notice's
// payload. The second is 't' only when the trigger exists on this very table and is not disabled
// ('D'), since a disabled trigger would send no notices.
const Query kTableIdentity = {
    "expense_ledger_identity",
    "SELECT c.oid::text, EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid "
    "AND t.tgname = 'expense_changes_notice' AND t.tgenabled <> 'D') "
    "FROM pg_class c WHERE c.oid = $1::regclass",
    1};

// Gives one text that is compared for equality and never parsed: 10 inserts, 2 updates and 1
// delete with 9 live rows read "13/9". The first number counts changes, so an update shows even
// though the number of rows stays the same.
const Query kTableStatistics = {
    "expense_ledger_statistics",
    "SELECT COALESCE(n_tup_ins + n_tup_upd + n_tup_del, 0)::text || '/' || "
    "COALESCE(n_live_tup, 0)::text FROM pg_stat_all_tables WHERE relid = $1::oid",
    1};

// Reads a sum of ten-thousandths: "12500" is 1.25. PostgreSQL sums a bigint column as numeric, so
// the text can hold more digits than 64 bits do; strtoll reports that only through errno, which it
// does not clear on success, hence the reset first.
int64_t ParseTotal(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != '\0') {
    RaiseEngineError(kValueTooLarge,
                     "The total of the amounts spent is beyond what a Currency value holds "
                     "(922,337,203,685,477.5807).");
  }
  return value;
}

class PgReader : public ExpenseReader {
 public:
  // The initializers depend on the order of the fields: connection_ is declared before table_, so
  // it is open when FindExpenseTable uses it.
  explicit PgReader(const std::string& uri)
      : connection_(Connection::Open(uri, LockWait())), table_(FindExpenseTable(*connection_)) {
    // All seven columns in the engine's order, which ReadStoredRow requires of any result it
    // reads.
    select_ = JoinedColumns(table_.columns, 0);
    Result identity = connection_->Run(kTableIdentity, {table_.name}, kReadDoing);
    // No row: the table was dropped since it was found (another program's DROP committed
    // between the two statements).
    if (PQntuples(identity.get()) == 0) {
      RaiseEngineError(kNoSuchTable, "The database " + connection_->described_name() +
                                         " holds no table 'Expenses' any more: it was dropped "
                                         "as it was opened.");
    }
    oid_ = PQgetvalue(identity.get(), 0, 0);
    notifies_ = PQgetvalue(identity.get(), 0, 1)[0] == 't';
    // Either way the starting point for Changed() is set before the first rows can be read, so a
    // change committed after a read is still to be noticed.
    if (notifies_) {
      Listen();
    } else {
      statistics_ = Statistics();
      looked_ = std::chrono::steady_clock::now();
    }
  }
  ~PgReader() override { connection_->Close(); }

  // Rows come back in the direction of reading: with `backward`, the row nearest to `from` is
  // first, the reverse of `order`. `skip` counts from `from`, or from that direction's first row
  // when `from` is null.
  std::vector<LedgerRow> Page(const ExpenseFilter& filter, const ExpenseOrder& order,
                              const RowPlace* from, bool backward, int64_t skip,
                              int64_t limit) override {
    Parameters parameters;
    // The filter's values must go in first, because later placeholders are numbered from the size
    // of `parameters` at that point.
    std::string where = Conditions(filter, parameters);
    const std::string key = SortKey(order.column);
    const std::string& id = table_.columns[kIdColumn];
    // Ascending read forward and descending read backward both go up; the other two cases go down.
    const bool upward = order.descending == backward;
    // A row comparison with the id as tie-breaker: rows with equal keys are neither skipped nor
    // repeated, and the row at `from` itself is left out. After a filter with two values the place
    // becomes ($3, $4).
    if (from != nullptr) {
      parameters.push_back(from->text);
      parameters.push_back(std::to_string(from->id));
      where += std::string(where.empty() ? " WHERE " : " AND ") + "(" + key + ", " + id + ")" +
               (upward ? " > " : " < ") + "($" + std::to_string(parameters.size() - 1) + ", $" +
               std::to_string(parameters.size()) + ")";
    }
    const char* direction = upward ? " ASC" : " DESC";
    parameters.push_back(std::to_string(limit));
    parameters.push_back(std::to_string(skip));
    // The key goes out as an extra last column, as text, so that a later call can send it back as
    // a parameter. Key and id run in the same direction, matching the row comparison above.
    const std::string sql = "SELECT " + select_ + ", (" + key + ")::text AS ledger_place FROM " +
                            table_.name + where + " ORDER BY " + key + direction + ", " + id +
                            direction + " LIMIT $" + std::to_string(parameters.size() - 1) +
                            " OFFSET $" + std::to_string(parameters.size());
    Result result = Run(sql, parameters);
    std::vector<LedgerRow> rows;
    const int count = PQntuples(result.get());
    rows.reserve(static_cast<size_t>(count));
    StoredRow stored;
    for (int i = 0; i < count; ++i) {
      ReadStoredRow(result.get(), i, stored);
      LedgerRow& row = rows.emplace_back();
      ExpenseRowFromStored(stored, row.row);
      row.place.kind = RowPlace::Kind::kText;
      // The column after the seven is ledger_place. It holds the key after COALESCE, so a row
      // without a date has the place "-infinity", not an empty text.
      row.place.text = PQgetvalue(result.get(), i, static_cast<int>(kExpenseColumnCount));
      row.place.id = stored[kIdColumn].integer;
    }
    return rows;
  }

  MatchTotal Total(const ExpenseFilter& filter) override {
    Parameters parameters;
    const std::string where = Conditions(filter, parameters);
    // An aggregate without GROUP BY gives exactly one row even when nothing matches, so row 0 can
    // be read unchecked; the total is then 0.
    Result result =
        Run("SELECT count(*), " + AmountSum() + " FROM " + table_.name + where, parameters);
    return {std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10),
            automation::Currency{ParseTotal(PQgetvalue(result.get(), 0, 1))}};
  }

  GroupedTotals Grouped(const ExpenseFilter& filter) override {
    Parameters parameters;
    const std::string where = Conditions(filter, parameters);
    // One pass groups by type and month together; GroupTotaller adds the two groupings up from
    // its few rows.
    Result result = Run("SELECT COALESCE(" + table_.columns[2] + ", ''), left(" +
                            table_.columns[5] + "::text, 7), count(*), " + AmountSum() + " FROM " +
                            table_.name + where + " GROUP BY 1, 2",
                        parameters);
    GroupTotaller totaller;
    for (int i = 0; i < PQntuples(result.get()); ++i) {
      // A null date leaves the month null, which is passed on as an empty text.
      totaller.Add(PQgetvalue(result.get(), i, 0),
                   PQgetisnull(result.get(), i, 1) ? "" : PQgetvalue(result.get(), i, 1),
                   {std::strtoll(PQgetvalue(result.get(), i, 2), nullptr, 10),
                    automation::Currency{ParseTotal(PQgetvalue(result.get(), i, 3))}});
    }
    return totaller.Totals();
  }

  // The position counts from 0. With keys 10, 20, 20 and ids 1, 2, 3 in ascending order, id 3 has
  // two smaller (key, id) pairs before it and so position 2. In descending order the greater pairs
  // are counted.
  std::optional<int64_t> PositionOf(const ExpenseFilter& filter, const ExpenseOrder& order,
                                    int64_t expense_id) override {
    Parameters parameters;
    std::string where = Conditions(filter, parameters);
    const std::string key = SortKey(order.column);
    const std::string& id = table_.columns[kIdColumn];
    parameters.push_back(std::to_string(expense_id));
    const std::string own = "$" + std::to_string(parameters.size());
    // One statement: the row itself (when it matches the filter), and a count of the rows before
    // it that can seek in the key's index.
    const std::string sql = "SELECT (SELECT count(*) FROM " + table_.name + where +
                            (where.empty() ? " WHERE " : " AND ") + "(" + key + ", " + id + ") " +
                            (order.descending ? ">" : "<") + " (r.k, r.i)) FROM (SELECT " + key +
                            " AS k, " + id + " AS i FROM " + table_.name + where +
                            (where.empty() ? " WHERE " : " AND ") + id + " = " + own + ") r";
    Result result = Run(sql, parameters);
    // No row means that the id does not exist or that the filter leaves it out.
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
  }

  // No filter applies here: a row that the ledger's filter hides is found too.
  std::optional<ExpenseRow> RowById(int64_t expense_id) override {
    Result result = Run("SELECT " + select_ + " FROM " + table_.name + " WHERE " +
                            table_.columns[kIdColumn] + " = $1",
                        {std::to_string(expense_id)});
    if (PQntuples(result.get()) == 0) return std::nullopt;
    StoredRow stored;
    ReadStoredRow(result.get(), 0, stored);
    ExpenseRow row;
    ExpenseRowFromStored(stored, row);
    return row;
  }

  bool Changed() override {
    if (!notifies_) {
      const auto now = std::chrono::steady_clock::now();
      // False here means only that it is too early to look; a change made meanwhile shows at a
      // later look, because statistics_ is still the old text.
      if (now - looked_ < kStatisticsLookEvery) return false;
      looked_ = now;
      std::string statistics = Statistics();
      const bool changed = statistics != statistics_;
      statistics_ = std::move(statistics);
      return changed;
    }
    // A new session (the old one dropped) has not heard what happened meanwhile.
    if (connection_->session() != listening_session_) {
      // Listening comes before the true, so whatever is committed while the caller reads again is
      // already being heard.
      Listen();
      return true;
    }
    std::vector<std::string> payloads;
    try {
      payloads = connection_->TakeNotifications(kChangeChannel, kReadDoing);
    } catch (const automation::ComError&) {
      // Notices may have been lost with the failure. Any session number other than 0 now differs,
      // so the next call listens anew and reports a change.
      listening_session_ = 0;
      throw;
    }
    // The channel can carry notices about other tables, so only this table's oid counts. One match
    // is enough, since the caller learns only that something changed.
    for (const std::string& payload : payloads)
      if (payload == oid_) return true;
    return false;
  }
  bool NotifiesChanges() const override { return notifies_; }

  // Called from the window's thread, say: never a wait on the network there.
  void Interrupt() override { connection_->CancelFromAnotherThread(); }

 private:
  void Listen() {
    // The channel is the engine's own name, not a caller's value.
    connection_->Execute(std::string("LISTEN ") + kChangeChannel, kReadDoing);
    // Set only once LISTEN has succeeded; if it throws, Changed() still sees the session as new
    // and tries again.
    listening_session_ = connection_->session();
  }

  // An empty text when the server has no row for the oid, which then differs from an earlier text
  // and counts as a change.
  std::string Statistics() {
    Result result = connection_->Run(kTableStatistics, {oid_}, kReadDoing);
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
  }

  // Runs one of the reader's statements, prepared once per session under a name of its text.
  Result Run(const std::string& sql, const Parameters& parameters) {
    const Query query{"expense_ledger_" + std::to_string(std::hash<std::string>()(sql)), sql,
                      static_cast<int>(parameters.size())};
    return connection_->Run(query, parameters, kReadDoing);
  }

  // The sum of no rows, or of null amounts only, is null; COALESCE makes it "0", which ParseTotal
  // can read.
  std::string AmountSum() const { return "COALESCE(sum(" + table_.columns[3] + "), 0)::text"; }

  // As on a file: an empty value sorts as the lowest of its kind, and no index is made on these
  // expressions (one that the table's owner adds on the same expression is used).
  std::string SortKey(size_t column) const {
    const std::string& name = table_.columns[column];
    switch (kExpenseColumns[column].kind) {
      case ColumnKind::kId:
        return name;
      case ColumnKind::kMoney:
        return "COALESCE(" + name + ", -9223372036854775808)";
      case ColumnKind::kText:
        return "COALESCE(" + name + ", '')";
      case ColumnKind::kDate:
        return "COALESCE(" + name + ", '-infinity')";
    }
    return name;
  }

  // Returns either an empty text or one that starts with " WHERE "; callers that add a condition
  // test for empty to choose between WHERE and AND. Each value is appended to `parameters` as its
  // placeholder is written.
  std::string Conditions(const ExpenseFilter& filter, Parameters& parameters) const {
    const auto& columns = table_.columns;
    std::vector<std::string> conditions;
    // The size after the append is the placeholder's number, as PostgreSQL counts parameters from
    // 1.
    auto next = [&](std::string value) {
      parameters.emplace_back(std::move(value));
      return "$" + std::to_string(parameters.size());
    };
    if (!filter.text.empty()) {
      const std::string text = next(automation::Utf8FromUtf16(filter.text)) + "::text";
      // strpos looks for a plain substring, so % and _ in the search text stand for themselves. A
      // null in one column does not hide a match in the other, because null OR true is true.
      conditions.push_back("(strpos(lower(" + columns[1] + "), lower(" + text +
                           ")) > 0 OR strpos(lower(" + columns[4] + "), lower(" + text + ")) > 0)");
    }
    if (filter.type)
      conditions.push_back(columns[2] + " = " + next(automation::Utf8FromUtf16(*filter.type)));
    // An absent bound adds no condition. Both bounds include their own value, and once either is
    // set, rows without a date drop out.
    auto date = [&](const std::optional<automation::DATE>& bound, const char* comparison) {
      if (!bound) return;
      conditions.push_back(columns[5] + comparison + next(FilterDateText(*bound)));
    };
    date(filter.purchased_from, " >= ");
    date(filter.purchased_until, " <= ");
    // Amounts are compared as whole ten-thousandths, so a bound of 12.50 is sent as "125000" and
    // no rounding enters.
    if (filter.amount_from)
      conditions.push_back(columns[3] +
                           " >= " + next(std::to_string(filter.amount_from->ten_thousandths)));
    if (filter.amount_until)
      conditions.push_back(columns[3] +
                           " <= " + next(std::to_string(filter.amount_until->ten_thousandths)));
    std::string where;
    for (const std::string& condition : conditions)
      where += (where.empty() ? " WHERE " : " AND ") + condition;
    return where;
  }

  std::shared_ptr<Connection> connection_;
  const ServerExpenseTable table_;
  std::string select_;
  // Kept as text, for the comparison with payloads and as the parameter of the statistics query.
  std::string oid_;
  bool notifies_ = false;
  // The session in which LISTEN last succeeded; used only when notifies_ is true.
  int listening_session_ = 0;
  std::string statistics_;
  std::chrono::steady_clock::time_point looked_;
};

}  // namespace

// The connection, the check of the table and the first LISTEN or statistics query all happen in
// the constructor, so their errors come out of this call.
std::unique_ptr<ExpenseReader> OpenServerReader(const std::string& uri) {
  return std::make_unique<PgReader>(uri);
}

}  // namespace database_engine::postgres
