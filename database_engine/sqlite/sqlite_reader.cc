// The ledger's reader (expense_reader.h) over an SQLite file: its own connection, statements
// built from the schema's quoted names and the shape of the filter, every value bound.
#include <locale.h>
#include <sqlite3.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/utf8.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_reader.h"
#include "database_engine/group_totaller.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/expense_table.h"
#include "database_engine/sqlite/stored_value.h"
#include "database_engine/stored_row.h"

namespace database_engine::sqlite {
namespace {

using namespace engine_error;

constexpr const char* kReadDoing = "reading the table Expenses for the ledger";

// A parameter's value, bound when the statement runs.
struct Parameter {
  enum class Kind { kInteger, kReal, kText, kBlob } kind = Kind::kInteger;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

// The reader's case fold of every letter (the C.UTF-8 locale's lower case of each UTF-16 unit;
// ASCII alone where the system has no such locale), as an SQL function on its connection only.
constexpr char kFoldFunction[] = "ledger_fold";

locale_t FoldLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

std::string FoldedUtf8(std::u16string text) {
  const locale_t locale = FoldLocale();
  for (char16_t& c : text) {
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    } else if (locale != static_cast<locale_t>(0) && (c < 0xD800 || c > 0xDFFF)) {
      c = static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), locale));
    }
  }
  return automation::Utf8FromUtf16(text);
}

void FoldFunction(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (text == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string folded = FoldedUtf8(automation::Utf16FromUtf8(std::string_view(
      reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(values[0])))));
  sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

Parameter IntegerParameter(int64_t value) {
  return {Parameter::Kind::kInteger, value, 0, {}};
}
Parameter TextParameter(std::string value) {
  return {Parameter::Kind::kText, 0, 0, std::move(value)};
}

class SqliteReader : public ExpenseReader {
 public:
  explicit SqliteReader(const std::string& path)
      : connection_(Connection::Open(path)), table_(*connection_) {
    const auto& columns = table_.quoted_columns();
    for (size_t i = 0; i < kExpenseColumnCount; ++i) select_ += (i ? ", " : "") + columns[i];
    // Only the reader's own statements may call it: no trigger or view of the file can.
    const int code =
        sqlite3_create_function_v2(connection_->handle(), kFoldFunction, 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   FoldFunction, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) connection_->Fail(code, kReadDoing);
    version_ = DataVersion();
  }
  ~SqliteReader() override {
    std::lock_guard<std::mutex> lock(interrupt_mutex_);
    data_version_.reset();
    connection_->Close();
  }

  std::vector<LedgerRow> Page(const ExpenseFilter& filter, const ExpenseOrder& order,
                              const RowPlace* from, bool backward, int64_t skip,
                              int64_t limit) override {
    std::vector<Parameter> parameters;
    std::string where = Conditions(filter, parameters);
    const std::string key = SortKey(order.column);
    const std::string& id = table_.quoted_columns()[kIdColumn];
    // Reading toward higher keys: ascending order read forward, or descending read backward.
    const bool upward = order.descending == backward;
    if (from != nullptr) {
      // (key, id) beyond the place, written so that SQLite's planner sees the range on the key
      // alone (key >= k) and can seek in the key's index.
      const int k = static_cast<int>(parameters.size()) + 1;
      parameters.push_back(PlaceParameter(*from));
      parameters.push_back(IntegerParameter(from->id));
      const std::string kk = "?" + std::to_string(k), ki = "?" + std::to_string(k + 1);
      const char* beyond = upward ? " > " : " < ";
      const char* or_at = upward ? " >= " : " <= ";
      where += std::string(where.empty() ? " WHERE " : " AND ") + key + or_at + kk + " AND (" +
               key + beyond + kk + " OR " + id + beyond + ki + ")";
    }
    const char* direction = upward ? " ASC" : " DESC";
    std::string sql = "SELECT " + select_ + ", " + key + " FROM " + table_.quoted_name() + where +
                      " ORDER BY " + key + direction + ", " + id + direction + " LIMIT ?" +
                      std::to_string(parameters.size() + 1) + " OFFSET ?" +
                      std::to_string(parameters.size() + 2);
    parameters.push_back(IntegerParameter(limit));
    parameters.push_back(IntegerParameter(skip));

    std::vector<LedgerRow> rows;
    Statement statement(*connection_, sql, kReadDoing);
    StatementRun run(statement);
    Bind(run, parameters);
    StoredRow stored;
    StoredValue key_value;
    while (Step(run)) {
      ReadColumns(run.get(), stored);
      LedgerRow& row = rows.emplace_back();
      ExpenseRowFromStored(stored, row.row);
      row.place = PlaceOf(run.get(), static_cast<int>(kExpenseColumnCount), stored[0].integer);
    }
    return rows;
  }

  MatchTotal Total(const ExpenseFilter& filter) override {
    MatchTotal total;
    for (const GroupRow& step : RunTotals(filter, false)) {
      total.count += step.total.count;
      if (__builtin_add_overflow(total.amount.ten_thousandths, step.total.amount.ten_thousandths,
                                 &total.amount.ten_thousandths))
        RaiseTotalOverflow();
    }
    return total;
  }

  GroupedTotals Grouped(const ExpenseFilter& filter) override {
    GroupTotaller totaller;
    for (const GroupRow& row : RunTotals(filter, true))
      totaller.Add(row.type, row.month, row.total);
    return totaller.Totals();
  }

  std::optional<int64_t> PositionOf(const ExpenseFilter& filter, const ExpenseOrder& order,
                                    int64_t expense_id) override {
    std::vector<Parameter> parameters;
    std::string where = Conditions(filter, parameters);
    const std::string key = SortKey(order.column);
    const std::string& id = table_.quoted_columns()[kIdColumn];
    // The row's own key first: it must exist and match the filter.
    std::optional<RowPlace> place;
    {
      std::vector<Parameter> own = parameters;
      own.push_back(IntegerParameter(expense_id));
      Statement statement(*connection_,
                          "SELECT " + key + " FROM " + table_.quoted_name() +
                              (where.empty() ? " WHERE " : where + " AND ") + id + " = ?" +
                              std::to_string(own.size()),
                          kReadDoing);
      StatementRun run(statement);
      Bind(run, own);
      if (!Step(run)) return std::nullopt;
      place = PlaceOf(run.get(), 0, expense_id);
    }
    const int k = static_cast<int>(parameters.size()) + 1;
    parameters.push_back(PlaceParameter(*place));
    parameters.push_back(IntegerParameter(expense_id));
    const std::string kk = "?" + std::to_string(k), ki = "?" + std::to_string(k + 1);
    const char* before = order.descending ? " > " : " < ";
    const char* or_at = order.descending ? " >= " : " <= ";
    where += std::string(where.empty() ? " WHERE " : " AND ") + key + or_at + kk + " AND (" + key +
             before + kk + " OR " + id + before + ki + ")";
    Statement statement(*connection_, "SELECT count(*) FROM " + table_.quoted_name() + where,
                        kReadDoing);
    StatementRun run(statement);
    Bind(run, parameters);
    Step(run);
    return sqlite3_column_int64(run.get(), 0);
  }

  std::optional<ExpenseRow> RowById(int64_t expense_id) override {
    Statement statement(*connection_,
                        "SELECT " + select_ + " FROM " + table_.quoted_name() + " WHERE " +
                            table_.quoted_columns()[kIdColumn] + " = ?1",
                        kReadDoing);
    StatementRun run(statement);
    run.BindInt64(1, expense_id);
    if (!Step(run)) return std::nullopt;
    StoredRow stored;
    ReadColumns(run.get(), stored);
    ExpenseRow row;
    ExpenseRowFromStored(stored, row);
    return row;
  }

  bool Changed() override {
    const uint64_t version = DataVersion();
    const bool changed = version != version_;
    version_ = version;
    return changed;
  }
  bool NotifiesChanges() const override { return true; }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(interrupt_mutex_);
    if (!connection_->closed()) sqlite3_interrupt(connection_->handle());
  }

 private:
  [[noreturn]] static void RaiseTotalOverflow() {
    RaiseEngineError(kValueTooLarge,
                     "The total of the amounts spent is beyond what a Currency value holds "
                     "(922,337,203,685,477.5807).");
  }

  struct GroupRow {
    std::string type, month;  // as text; "" for a Null
    MatchTotal total;
  };
  // The count and amount total of the matching rows, grouped by type and month of purchase
  // together when `grouped` (one pass; the few rows, types times months, are added up into the
  // two groupings by GroupTotaller), as the partial totals of steps over the ids. The amounts are
  // summed as stored, exact while every one is an integer; when SQLite's sum comes out real
  // (another program stored a real or a text amount), the statement runs again with each amount
  // converted as FieldValue reads it.
  std::vector<GroupRow> RunTotals(const ExpenseFilter& filter, bool grouped) {
    const auto& columns = table_.quoted_columns();
    const std::string& id = columns[kIdColumn];
    const std::string& amount = columns[3];
    const std::string group = columns[2] + ", substr(" + columns[5] + ", 1, 7)";
    // The ids' range, then the totals a range of kRowsPerTotalStep ids at a time, each a read of
    // its own: a writer's commit (which waits for every reader of the file) waits for one step
    // at the most, never for a scan of the whole table. A commit between two steps is counted
    // by the steps after it only; the commit's notice asks for the totals again anyway.
    // Two subqueries: SQLite answers a lone min() or max() of the id from one end of the
    // table's tree, but both in one SELECT by reading every row (some 50 ms at a million).
    int64_t lowest = 0, highest = -1;
    {
      Statement range(*connection_,
                      "SELECT (SELECT min(" + id + ") FROM " + table_.quoted_name() +
                          "), (SELECT max(" + id + ") FROM " + table_.quoted_name() + ")",
                      kReadDoing);
      StatementRun run(range);
      if (Step(run) && sqlite3_column_type(run.get(), 0) != SQLITE_NULL) {
        lowest = sqlite3_column_int64(run.get(), 0);
        highest = sqlite3_column_int64(run.get(), 1);
      }
    }
    std::vector<GroupRow> rows;
    for (bool converted : {false, true}) {
      std::vector<Parameter> parameters;
      std::string where = Conditions(filter, parameters);
      const int from = static_cast<int>(parameters.size()) + 1;
      where += std::string(where.empty() ? " WHERE " : " AND ") + id + " >= ?" +
               std::to_string(from) + " AND " + id + " <= ?" + std::to_string(from + 1);
      const std::string sum = converted
                                  ? "sum(CASE typeof(" + amount + ") WHEN 'integer' THEN " +
                                        amount + " WHEN 'null' THEN NULL ELSE CAST(round(CAST(" +
                                        amount + " AS REAL) * 10000) AS INTEGER) END)"
                                  : "sum(" + amount + ")";
      const int first = grouped ? 2 : 0;
      Statement statement(*connection_,
                          "SELECT " + (grouped ? group + ", " : "") + "count(*), " + sum +
                              " FROM " + table_.quoted_name() + where +
                              (grouped ? " GROUP BY " + group : ""),
                          kReadDoing);
      rows.clear();
      bool real = false;
      for (int64_t step = lowest; !real && step <= highest;) {
        const int64_t last =
            highest - step < kRowsPerTotalStep ? highest : step + kRowsPerTotalStep - 1;
        parameters.resize(static_cast<size_t>(from - 1));
        parameters.push_back(IntegerParameter(step));
        parameters.push_back(IntegerParameter(last));
        StatementRun run(statement);
        Bind(run, parameters);
        auto text = [&](int column) {
          const unsigned char* value = sqlite3_column_text(run.get(), column);
          return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : "";
        };
        while (!real && Step(run)) {
          real = sqlite3_column_type(run.get(), first + 1) == SQLITE_FLOAT;
          GroupRow& row = rows.emplace_back();
          if (grouped) {
            row.type = text(0);
            // A purchase date stored as something other than a date text has no month.
            if (sqlite3_column_type(run.get(), 1) == SQLITE_TEXT) row.month = text(1);
          }
          row.total = {sqlite3_column_int64(run.get(), first),
                       automation::Currency{sqlite3_column_int64(run.get(), first + 1)}};
        }
        if (last == highest) break;
        step = last + 1;
        if (stopped()) RaiseStopped();
      }
      if (!real) break;
    }
    return rows;
  }
  static constexpr int64_t kRowsPerTotalStep = 8192;

  [[noreturn]] void RaiseStopped() const {
    RaiseEngineError(kStoreFailure, "Reading the database " + connection_->described_name() +
                                        " for the ledger was stopped; a newer question replaced "
                                        "it.");
  }

  bool Step(StatementRun& run) {
    const int code = run.StepCode();
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    if ((code & 0xFF) == SQLITE_INTERRUPT) RaiseStopped();
    // SQLite's integer overflow of sum() is an error of the statement: a total beyond a Currency.
    if (code == SQLITE_ERROR &&
        std::string_view(sqlite3_errmsg(connection_->handle())) == "integer overflow")
      RaiseTotalOverflow();
    connection_->Fail(code, kReadDoing);
  }

  // The expression a column sorts by: an empty value as the lowest of its kind. The engine makes
  // no index on these (every commit and import would pay for each), so a page in any order but
  // the ids' reads the table; an index a file's owner adds on the same expression is used.
  std::string SortKey(size_t column) const {
    const std::string& name = table_.quoted_columns()[column];
    switch (kExpenseColumns[column].kind) {
      case ColumnKind::kId:
        return name;
      case ColumnKind::kMoney:
        return "COALESCE(" + name + ", -9223372036854775808)";
      case ColumnKind::kText:
      case ColumnKind::kDate:
        return "COALESCE(" + name + ", '')";
    }
    return name;
  }

  // " WHERE ..." for the filter's parts (empty when it has none), their values added to
  // `parameters`.
  std::string Conditions(const ExpenseFilter& filter, std::vector<Parameter>& parameters) const {
    const auto& columns = table_.quoted_columns();
    std::vector<std::string> conditions;
    auto next = [&](Parameter value) {
      parameters.push_back(std::move(value));
      return "?" + std::to_string(parameters.size());
    };
    if (!filter.text.empty()) {
      // instr needs no escaping of the text's % or _. SQLite's lower() folds the ASCII letters
      // alone, which is all an ASCII text needs (and fast); a text with other letters is matched
      // by the reader's own fold of every letter, on both sides.
      const bool ascii =
          std::all_of(filter.text.begin(), filter.text.end(), [](char16_t c) { return c < 0x80; });
      const std::string fold = ascii ? "lower" : kFoldFunction;
      const std::string text = next(
          TextParameter(ascii ? automation::Utf8FromUtf16(filter.text) : FoldedUtf8(filter.text)));
      const std::string needle = ascii ? "lower(" + text + ")" : text;  // folded already
      conditions.push_back("(instr(" + fold + "(" + columns[1] + "), " + needle +
                           ") > 0 OR instr(" + fold + "(" + columns[4] + "), " + needle + ") > 0)");
    }
    if (filter.type) {
      conditions.push_back(columns[2] + " = " +
                           next(TextParameter(automation::Utf8FromUtf16(*filter.type))));
    }
    auto date = [&](const std::optional<automation::DATE>& bound, const char* comparison) {
      if (!bound) return;
      conditions.push_back("typeof(" + columns[5] + ") = 'text' AND " + columns[5] + comparison +
                           next(TextParameter(FilterDateText(*bound))));
    };
    date(filter.purchased_from, " >= ");
    date(filter.purchased_until, " <= ");
    if (filter.amount_from) {
      conditions.push_back(columns[3] +
                           " >= " + next(IntegerParameter(filter.amount_from->ten_thousandths)));
    }
    if (filter.amount_until) {
      conditions.push_back(columns[3] +
                           " <= " + next(IntegerParameter(filter.amount_until->ten_thousandths)));
    }
    std::string where;
    for (const std::string& condition : conditions)
      where += (where.empty() ? " WHERE " : " AND ") + condition;
    return where;
  }

  static Parameter PlaceParameter(const RowPlace& place) {
    switch (place.kind) {
      case RowPlace::Kind::kInteger:
        return IntegerParameter(place.integer);
      case RowPlace::Kind::kReal:
        return {Parameter::Kind::kReal, 0, place.real, {}};
      case RowPlace::Kind::kText:
        return TextParameter(place.text);
      case RowPlace::Kind::kBlob:
        return {Parameter::Kind::kBlob, 0, 0, place.text};
    }
    return IntegerParameter(0);
  }

  static RowPlace PlaceOf(sqlite3_stmt* statement, int column, int64_t id) {
    RowPlace place;
    place.id = id;
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        place.kind = RowPlace::Kind::kInteger;
        place.integer = sqlite3_column_int64(statement, column);
        break;
      case SQLITE_FLOAT:
        place.kind = RowPlace::Kind::kReal;
        place.real = sqlite3_column_double(statement, column);
        break;
      case SQLITE_BLOB: {
        place.kind = RowPlace::Kind::kBlob;
        const void* bytes = sqlite3_column_blob(statement, column);
        place.text.assign(static_cast<const char*>(bytes),
                          static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        break;
      }
      default: {
        place.kind = RowPlace::Kind::kText;
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (text != nullptr)
          place.text.assign(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        break;
      }
    }
    return place;
  }

  static void Bind(StatementRun& run, const std::vector<Parameter>& parameters) {
    for (size_t i = 0; i < parameters.size(); ++i) {
      const Parameter& p = parameters[i];
      const int index = static_cast<int>(i + 1);
      switch (p.kind) {
        case Parameter::Kind::kInteger:
          run.BindInt64(index, p.integer);
          break;
        case Parameter::Kind::kReal:
          sqlite3_bind_double(run.get(), index, p.real);
          break;
        case Parameter::Kind::kText:
          run.BindText(index, p.text);
          break;
        case Parameter::Kind::kBlob:
          sqlite3_bind_blob64(run.get(), index, p.text.data(), p.text.size(), SQLITE_TRANSIENT);
          break;
      }
    }
  }

  uint64_t DataVersion() {
    // Asked a few times a second for as long as the reader is open: prepared once.
    if (!data_version_)
      data_version_ = std::make_unique<Statement>(*connection_, "PRAGMA data_version", kReadDoing);
    StatementRun run(*data_version_);
    Step(run);
    return static_cast<uint64_t>(sqlite3_column_int64(run.get(), 0));
  }

  std::shared_ptr<Connection> connection_;
  ExpenseTable table_;
  std::string select_;  // the seven columns, quoted, in the engine's order
  uint64_t version_ = 0;
  std::unique_ptr<Statement> data_version_;
  std::mutex interrupt_mutex_;  // Interrupt against closing
};

}  // namespace

std::unique_ptr<ExpenseReader> OpenFileReader(const std::string& path) {
  return std::make_unique<SqliteReader>(path);
}

}  // namespace database_engine::sqlite
