// Speed of the expense components at scale, each operation paired with its peer in one process:
// the raw SQLite statements that do the same work, or the same operation on a table a thousand
// times smaller. The tables are made by `expensedb create --rows N`.
//
//   expense_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// Ledgerkit's ExpenseDetail is reached as a script reaches it: created by ProgID through a
// registry of the run's own, called through IDispatch::Invoke with DISPIDs resolved once.
// Spendpanel's ctlExpenseDetail sits on the headless host and its buttons are clicked.
#include <sqlite3.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "automation/com_ptr.h"
#include "automation/host/client.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "bench/expense_tables.h"
#include "bench/ledgerkit_late_bound.h"
#include "bench/paired.h"
#include "expense_class/expense_detail_interface.h"
#include "headless_host/headless_host.h"

namespace {

using automation::ComPtr;
using automation::IDispatch;
using automation::Variant;
using bench::DetailOn;
using bench::Dispids;
using bench::Goal;
using bench::NewDetail;
using bench::RequireOk;
using bench::Side;
using bench::StatusOk;

constexpr int64_t kSmallTable = 1000;
constexpr int64_t kLargeTable = 1000000;
constexpr int64_t kMediumTable = 100000;

void CheckSqlite(sqlite3* db, int rc, const char* doing) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string(doing) + ": " + sqlite3_errmsg(db));
  }
}

// ---- Raw SQLite, configured as the engine configures its connections.

struct RawDatabase {
  explicit RawDatabase(const std::string& path) {
    CheckSqlite(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open");
    sqlite3_busy_timeout(db, 10000);
    CheckSqlite(db, sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr),
                "pragma");
  }
  ~RawDatabase() { sqlite3_close_v2(db); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    CheckSqlite(db, sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr),
                sql);
    return statement;
  }
  sqlite3* db = nullptr;
};

constexpr const char* kNextRowSql =
    "SELECT ExpenseID, EmployeeId, ExpenseType, AmountSpent, Description, DatePurchased, "
    "DateSubmitted FROM Expenses WHERE ExpenseID > ?1 ORDER BY ExpenseID LIMIT 1";

// The raw live keyset move: the next row after the current key in its own read (no transaction
// held between moves, as the engine holds none), its seven columns read out and its texts
// copied, as a record keeps its own copy.
class RawKeysetCursor {
 public:
  explicit RawKeysetCursor(const std::string& path)
      : raw_(path), next_(raw_.Prepare(kNextRowSql)) {}
  ~RawKeysetCursor() { sqlite3_finalize(next_); }
  void MoveNext() {
    sqlite3_bind_int64(next_, 1, current_);
    if (sqlite3_step(next_) == SQLITE_ROW) {
      current_ = sqlite3_column_int64(next_, 0);
      for (int text = 0; text < 3; ++text) {
        const int column = text == 2 ? 4 : text + 1;
        texts_[text].assign(reinterpret_cast<const char*>(sqlite3_column_text(next_, column)),
                            sqlite3_column_bytes(next_, column));
      }
      bench::Keep(sqlite3_column_int64(next_, 3));
      dates_[0].assign(reinterpret_cast<const char*>(sqlite3_column_text(next_, 5)));
      dates_[1].assign(reinterpret_cast<const char*>(sqlite3_column_text(next_, 6)));
    } else {
      current_ = 0;  // past the end: start over, as the late-bound loop does
    }
    sqlite3_reset(next_);
    bench::Keep(texts_);
  }

 private:
  RawDatabase raw_;
  sqlite3_stmt* next_;
  int64_t current_ = 0;
  std::string texts_[3];
  std::string dates_[2];
};

Side MoveNextLateBound(int64_t rows) {
  ComPtr<IDispatch> detail = DetailOn(bench::TableOfRows(rows));
  RequireOk(detail.get(), Dispids().move_first, "MoveFirst");
  return bench::Timed("`MoveNext` late-bound, " + bench::RowsText(rows), [detail] {
    if (!StatusOk(detail.get(), Dispids().move_next)) StatusOk(detail.get(), Dispids().move_first);
  });
}

Side MoveNextRaw(int64_t rows) {
  auto cursor = std::make_shared<RawKeysetCursor>(bench::TableOfRows(rows));
  return bench::Timed("raw keyset move, " + bench::RowsText(rows),
                      [cursor] { cursor->MoveNext(); });
}

// ---- Insert: one committed row each, with the engine's durability (synchronous = FULL, the
// file's rollback journal); each side on a file of its own.

class RawInserter {
 public:
  explicit RawInserter(const std::string& path)
      : raw_(path),
        begin_(raw_.Prepare("BEGIN IMMEDIATE")),
        commit_(raw_.Prepare("COMMIT")),
        insert_(raw_.Prepare("INSERT INTO Expenses (EmployeeId, ExpenseType, AmountSpent, "
                             "Description, DatePurchased, DateSubmitted) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6)")) {}
  ~RawInserter() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_finalize(insert_);
  }
  void InsertOne() {
    CheckSqlite(raw_.db, sqlite3_step(begin_), "begin");
    sqlite3_reset(begin_);
    sqlite3_bind_text(insert_, 1, "E1", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, "MEALS", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 3, 12500);
    sqlite3_bind_text(insert_, 4, "Expense 1", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 5, "2023-02-02 00:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 6, "2024-02-02 01:01:07", -1, SQLITE_STATIC);
    CheckSqlite(raw_.db, sqlite3_step(insert_), "insert");
    sqlite3_reset(insert_);
    CheckSqlite(raw_.db, sqlite3_step(commit_), "commit");
    sqlite3_reset(commit_);
  }

 private:
  RawDatabase raw_;
  sqlite3_stmt* begin_;
  sqlite3_stmt* commit_;
  sqlite3_stmt* insert_;
};

// ---- Delete at two sizes: before each timed Delete, the row it removes is added (untimed)
// through the same object, so the table keeps its size and the count stays this program's own.

Side DeleteByClass(int64_t rows) {
  const std::string path = bench::CopyOfTable(rows, "delete-class-" + std::to_string(rows) + ".db");
  ComPtr<IDispatch> detail = DetailOn(path);
  RequireOk(detail.get(), Dispids().move_last, "MoveLast");
  return bench::TimedWithSetup(
      "`Delete` of `ExpenseDetail`, " + bench::RowsText(rows),
      [detail] { RequireOk(detail.get(), Dispids().insert, "Insert"); },
      [detail] { RequireOk(detail.get(), Dispids().remove, "Delete"); });
}

// The panel on the headless host, bound to its own copy of the table.
struct HostedPanel {
  explicit HostedPanel(const std::string& path)
      : host(automation::Registry(bench::DataFile("registry-panel.txt"))) {
    control = host.CreateFromLibrary(SPENDPANEL_PATH, "ctlExpenseDetail", u"ctlExpenseDetail1");
    control->InitProperties();
    control->Put(u"strDatabaseName", Variant::Utf8String(path));
  }
  ~HostedPanel() { control.reset(); }
  void Click(std::u16string_view button) {
    host.ClearLogs();
    if (!control->Click(button) || !host.errors().empty()) {
      throw std::runtime_error("a click on " + automation::Utf8FromUtf16(button) + " failed");
    }
  }
  control_host::HeadlessHost host;
  std::shared_ptr<control_host::HostedControl> control;
};

Side DeleteByPanel(int64_t rows) {
  const std::string path = bench::CopyOfTable(rows, "delete-panel-" + std::to_string(rows) + ".db");
  auto panel = std::make_shared<HostedPanel>(path);
  panel->Click(u"cmdLast");
  return bench::TimedWithSetup(
      "Delete click of `ctlExpenseDetail`, " + bench::RowsText(rows),
      [panel] { panel->Click(u"cmdNew"); }, [panel] { panel->Click(u"cmdDelete"); });
}

// ---- Opening database and recordset (each put of strDbName also closes the pair it held).

Side OpenLateBound(int64_t rows) {
  ComPtr<IDispatch> detail = NewDetail();
  auto name = std::make_shared<Variant>(Variant::Utf8String(bench::TableOfRows(rows)));
  return bench::Timed("opening by `strDbName`, " + bench::RowsText(rows), [detail, name] {
    automation::Invoke(detail.get(), Dispids().db_name, automation::DISPATCH_PROPERTYPUT,
                       {name.get(), 1});
  });
}

// The same in SQL: open the file, configure it, prepare the cursor's statement, read the first
// row.
Side OpenRaw(int64_t rows) {
  const std::string path = bench::TableOfRows(rows);
  return bench::Timed("raw open reading the first row, " + bench::RowsText(rows), [path] {
    RawDatabase raw(path);
    sqlite3_stmt* next = raw.Prepare(kNextRowSql);
    sqlite3_bind_int64(next, 1, 0);
    bench::Keep(sqlite3_step(next));
    sqlite3_finalize(next);
  });
}

// ---- Memory of a walk over every row.

double PeakOfWalkMiB(int64_t rows) {
  const std::string& path = bench::TableOfRows(rows);
  bench::LedgerkitRegistryPath();
  return bench::PeakMemoryOfChildMiB([&path, rows] {
    ComPtr<IDispatch> detail = DetailOn(path);
    RequireOk(detail.get(), Dispids().move_first, "MoveFirst");
    int64_t seen = 1;
    while (StatusOk(detail.get(), Dispids().move_next)) ++seen;
    if (seen < rows) throw std::runtime_error("the walk ended early");
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::Suite suite("expense_bench", argc, argv);

  for (int64_t rows : {kSmallTable, kLargeTable}) {
    suite.AddPair("MoveNext late-bound / raw keyset move, " + bench::RowsText(rows),
                  Goal::RatioAtMost(1.1),
                  [rows] { return std::pair(MoveNextLateBound(rows), MoveNextRaw(rows)); });
  }
  suite.AddPair("MoveNext late-bound, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.5), [] {
    return std::pair(MoveNextLateBound(kLargeTable), MoveNextLateBound(kSmallTable));
  });

  suite.AddPair(
      "Insert late-bound / raw insert transaction", Goal::RatioAtMost(1.3),
      [] {
        const std::string class_file = bench::CopyOfTable(kSmallTable, "insert-class.db");
        const std::string raw_file = bench::CopyOfTable(kSmallTable, "insert-raw.db");
        ComPtr<IDispatch> detail = DetailOn(class_file);
        RequireOk(detail.get(), Dispids().move_first, "MoveFirst");  // a full record to insert
        auto raw = std::make_shared<RawInserter>(raw_file);
        return std::pair(
            bench::Timed("`Insert` late-bound",
                         [detail] { RequireOk(detail.get(), Dispids().insert, "Insert"); }),
            bench::Timed("one-row insert transaction, same durability",
                         [raw] { raw->InsertOne(); }));
      },
      bench::Options{.rounds = 11, .round_ms = 60});

  suite.AddPair(
      "Delete of ExpenseDetail, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.2),
      [] { return std::pair(DeleteByClass(kLargeTable), DeleteByClass(kSmallTable)); },
      bench::Options{.rounds = 11, .round_ms = 60});
  suite.AddPair(
      "Delete of ctlExpenseDetail, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.2),
      [] { return std::pair(DeleteByPanel(kLargeTable), DeleteByPanel(kSmallTable)); },
      bench::Options{.rounds = 11, .round_ms = 60});

  for (int64_t rows : {kSmallTable, kLargeTable}) {
    suite.AddPair("Open late-bound / raw open reading the first row, " + bench::RowsText(rows),
                  Goal::RatioAtMost(1.5),
                  [rows] { return std::pair(OpenLateBound(rows), OpenRaw(rows)); });
  }
  suite.AddPair("Open late-bound, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.5),
                [] { return std::pair(OpenLateBound(kLargeTable), OpenLateBound(kSmallTable)); });

  suite.AddFigure("Peak memory of a 1,000,000-row walk by MoveNext", "MiB", Goal::AtMost(32),
                  [] { return PeakOfWalkMiB(kLargeTable); });
  // Compared with a walk of 100,000 rows, not 1,000: SQLite's page cache (2 MiB by default) fills
  // on any table larger than it and stays at its limit, so only two tables that both exceed it
  // show whether memory grows with the rows walked.
  suite.AddFigure("Peak memory of a walk, 1,000,000 / 100,000 rows", "×", Goal::AtMost(1.1),
                  [] { return PeakOfWalkMiB(kLargeTable) / PeakOfWalkMiB(kMediumTable); });
  return suite.Run();
}
