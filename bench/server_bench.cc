// Speed of the expense class on a PostgreSQL server, each operation paired with its peer in one
// process: raw libpq running the same prepared statements over the same kind of connection (the
// server's Unix socket), or the same operation on a table a thousand times smaller; and, for a
// user who weighs a move to the server, each figure beside the same one on a file.
//
//   server_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// Needs a server: run it through scripts/with-postgres (scripts/bench does), which starts a
// throwaway one and names it in EXPENSE_TEST_POSTGRES_URI. Each table is a schema of its own,
// filled on the server by INSERT ... SELECT over generate_series, and dropped at exit.
#include <libpq-fe.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/com_ptr.h"
#include "automation/host/client.h"
#include "bench/expense_tables.h"
#include "bench/ledgerkit_late_bound.h"
#include "bench/paired.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/expense_reader.h"
#include "database_engine/testing/test_database.h"

namespace {

using automation::ComPtr;
using automation::IDispatch;
using automation::Variant;
using bench::DetailOn;
using bench::Dispids;
using bench::Goal;
using bench::RequireOk;
using bench::Side;
using bench::StatusOk;
using database_engine::testing::Backend;
using database_engine::testing::TestDatabase;

constexpr int64_t kSmallTable = 1000;
constexpr int64_t kLargeTable = 1000000;
constexpr int64_t kAppendedRows = 100000;

// `rows` rows of varied values, as the sample rows of a file's table vary, made on the server.
void FillOnServer(const std::string& name, int64_t rows) {
  database_engine::testing::ExecRaw(
      name,
      "INSERT INTO \"Expenses\" (\"EmployeeId\", \"ExpenseType\", \"AmountSpent\", "
      "\"Description\", \"DatePurchased\", \"DateSubmitted\") "
      "SELECT 'E' || (g % 997), (ARRAY['MEALS','TRAVEL','OFFICE','AUTO','TOLL/PARK'])[1 + g % 5], "
      "10000 + (g::bigint * 7919) % 50000000, 'Expense ' || g, "
      "timestamp '2023-01-01' + (g % 365) * interval '1 day', "
      "timestamp '2024-01-01' + (g % 31536000) * interval '1 second' "
      "FROM generate_series(1, " +
          std::to_string(rows) + ") AS g; ANALYZE \"Expenses\"");
}

// A server table of `rows` rows, made on first need and kept (and reused) until exit.
const std::string& ServerTableOfRows(int64_t rows) {
  static std::map<int64_t, std::unique_ptr<TestDatabase>> tables;
  auto found = tables.find(rows);
  if (found == tables.end()) {
    auto table = std::make_unique<TestDatabase>(Backend::kServer);
    FillOnServer(table->name(), rows);
    found = tables.emplace(rows, std::move(table)).first;
  }
  return found->second->name();
}

// A server table of `rows` rows of the benchmark's own, for one that adds rows.
std::shared_ptr<TestDatabase> FreshServerTable(int64_t rows) {
  auto table = std::make_shared<TestDatabase>(Backend::kServer);
  FillOnServer(table->name(), rows);
  return table;
}

// ---- Raw libpq.

class RawServer {
 public:
  explicit RawServer(const std::string& uri) : connection_(PQconnectdb(uri.c_str())) {
    if (PQstatus(connection_) != CONNECTION_OK) Fail("connecting");
  }
  ~RawServer() { PQfinish(connection_); }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  void Prepare(const char* name, const char* sql, int parameters) {
    Check(PQprepare(connection_, name, sql, parameters, nullptr), name);
  }
  // Runs a prepared statement with text parameters; the result is the caller's to clear.
  PGresult* Run(const char* name, int count, const char* const* values) {
    PGresult* result = PQexecPrepared(connection_, name, count, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      PQclear(result);
      Fail(name);
    }
    return result;
  }

 private:
  void Check(PGresult* result, const char* doing) {
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) Fail(doing);
  }
  [[noreturn]] void Fail(const char* doing) {
    throw std::runtime_error(std::string(doing) + ": " + PQerrorMessage(connection_));
  }
  PGconn* connection_;
};

constexpr const char* kColumns =
    "\"ExpenseID\", \"EmployeeId\", \"ExpenseType\", \"AmountSpent\", \"Description\", "
    "\"DatePurchased\", \"DateSubmitted\"";

// The raw live keyset move: the row after the current key, one prepared query in its own
// implicit transaction (the engine holds none between moves), its seven columns read out and
// copied, as a record keeps its own copy.
class RawKeysetCursor {
 public:
  explicit RawKeysetCursor(const std::string& uri) : raw_(uri) {
    raw_.Prepare("after",
                 (std::string("SELECT ") + kColumns +
                  " FROM \"Expenses\" WHERE \"ExpenseID\" > $1 ORDER BY \"ExpenseID\" LIMIT 1")
                     .c_str(),
                 1);
  }
  void MoveNext() {
    const std::string key = std::to_string(current_);
    const char* values[] = {key.c_str()};
    PGresult* result = raw_.Run("after", 1, values);
    if (PQntuples(result) == 1) {
      current_ = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
      for (int column = 1; column < 7; ++column) {
        fields_[column - 1].assign(PQgetvalue(result, 0, column), PQgetlength(result, 0, column));
      }
    } else {
      current_ = 0;  // past the end: start over, as the late-bound loop does
    }
    PQclear(result);
    bench::Keep(fields_);
  }

 private:
  RawServer raw_;
  int64_t current_ = 0;
  std::string fields_[6];
};

// A one-row insert transaction: BEGIN, the insert giving the new id, COMMIT.
class RawInserter {
 public:
  explicit RawInserter(const std::string& uri) : raw_(uri) {
    raw_.Prepare("begin", "BEGIN", 0);
    raw_.Prepare("commit", "COMMIT", 0);
    raw_.Prepare("insert",
                 "INSERT INTO \"Expenses\" (\"EmployeeId\", \"ExpenseType\", \"AmountSpent\", "
                 "\"Description\", \"DatePurchased\", \"DateSubmitted\") VALUES ($1, $2, $3, $4, "
                 "$5, $6) RETURNING \"ExpenseID\"",
                 6);
  }
  void InsertOne() {
    static const char* const kValues[] = {
        "E1", "MEALS", "12500", "Expense 1", "2023-02-02 00:00:00", "2024-02-02 01:01:07"};
    PQclear(raw_.Run("begin", 0, nullptr));
    PGresult* inserted = raw_.Run("insert", 6, kValues);
    bench::Keep(std::strtoll(PQgetvalue(inserted, 0, 0), nullptr, 10));
    PQclear(inserted);
    PQclear(raw_.Run("commit", 0, nullptr));
  }

 private:
  RawServer raw_;
};

// ---- The class on either backend.

Side MoveNextLateBound(const std::string& name, const std::string& label) {
  ComPtr<IDispatch> detail = DetailOn(name);
  RequireOk(detail.get(), Dispids().move_first, "MoveFirst");
  return bench::Timed("`MoveNext` late-bound, " + label, [detail] {
    if (!StatusOk(detail.get(), Dispids().move_next)) StatusOk(detail.get(), Dispids().move_first);
  });
}

Side MoveNextOnServer(int64_t rows) {
  return MoveNextLateBound(ServerTableOfRows(rows), "server, " + bench::RowsText(rows));
}

Side InsertLateBound(const std::string& name, const std::string& label,
                     std::shared_ptr<void> keep) {
  ComPtr<IDispatch> detail = DetailOn(name);
  RequireOk(detail.get(), Dispids().move_first, "MoveFirst");  // a full record to insert
  return bench::Timed("`Insert` late-bound, " + label, [detail, keep = std::move(keep)] {
    RequireOk(detail.get(), Dispids().insert, "Insert");
  });
}

Side OpenLateBound(const std::string& name, const std::string& label) {
  ComPtr<IDispatch> detail = bench::NewDetail();
  auto value = std::make_shared<Variant>(Variant::Utf8String(name));
  return bench::Timed("opening by `strDbName`, " + label, [detail, value] {
    automation::Invoke(detail.get(), Dispids().db_name, automation::DISPATCH_PROPERTYPUT,
                       {value.get(), 1});
  });
}

Side OpenOnServer(int64_t rows) {
  return OpenLateBound(ServerTableOfRows(rows), "server, " + bench::RowsText(rows));
}

// Edit and Update of the first row of `name` through the engine, its amount changed each time:
// Edit reads the row again (it must still be there), Update stores it if no other program
// changed it meanwhile.
Side EditUpdate(const std::string& name, const std::string& label) {
  auto database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(name));
  auto records = database->OpenRecordset(u"Expenses");
  auto amount = std::make_shared<int64_t>(10000);
  return bench::Timed("`Edit` + `Update`, " + label, [database, records, amount] {
    records->Edit();
    records->SetCollect(u"AmountSpent", Variant::FromCurrency({++*amount}));
    records->Update();
  });
}

// Appends kAppendedRows varied rows (the database gives their ids) to an emptied table Expenses
// of `name`, as `expensedb create --rows` and `import` do; only the append is timed.
Side AppendRows(const std::string& name, const std::string& label, std::function<void()> empty) {
  return bench::TimedWithSetup(
      "append of " + bench::RowsText(kAppendedRows) + ", " + label, std::move(empty), [name] {
        int64_t given = 0;
        database_engine::AppendExpenseRows(name, [&given](database_engine::ExpenseRow& row) {
          if (given == kAppendedRows) return false;
          const int64_t g = given++;
          static const char16_t* const kTypes[] = {u"MEALS", u"TRAVEL", u"OFFICE", u"AUTO",
                                                   u"TOLL/PARK"};
          row.columns[0] = Variant::Utf8String("E" + std::to_string(g % 997));
          row.columns[1] = Variant::String(kTypes[g % 5]);
          row.columns[2] = Variant::FromCurrency({10000 + (g * 7919) % 50000000});
          row.columns[3] = Variant::Utf8String("Expense " + std::to_string(g));
          row.columns[4] = Variant::Date(44927.0 + static_cast<double>(g % 365));
          row.columns[5] = Variant::Date(45292.0 + static_cast<double>(g % 31536000) / 86400.0);
          return true;
        });
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("EXPENSE_TEST_POSTGRES_URI") == nullptr) {
    std::cerr << "server_bench: no server; run it through scripts/with-postgres (scripts/bench "
                 "does), which starts a throwaway one\n";
    return 1;
  }
  bench::Suite suite("server_bench", argc, argv);

  for (int64_t rows : {kSmallTable, kLargeTable}) {
    suite.AddPair(
        "MoveNext late-bound on the server / raw libpq keyset move, " + bench::RowsText(rows),
        Goal::RatioAtMost(1.3), [rows] {
          auto cursor = std::make_shared<RawKeysetCursor>(ServerTableOfRows(rows));
          return std::pair(MoveNextOnServer(rows),
                           bench::Timed("raw libpq keyset move, " + bench::RowsText(rows),
                                        [cursor] { cursor->MoveNext(); }));
        });
  }
  suite.AddPair(
      "MoveNext late-bound on the server, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.2),
      [] { return std::pair(MoveNextOnServer(kLargeTable), MoveNextOnServer(kSmallTable)); });

  suite.AddPair(
      "Insert late-bound on the server / raw libpq insert transaction", Goal::RatioAtMost(1.2),
      [] {
        std::shared_ptr<TestDatabase> mine = FreshServerTable(kSmallTable);
        std::shared_ptr<TestDatabase> raw_table = FreshServerTable(kSmallTable);
        auto raw = std::make_shared<RawInserter>(raw_table->name());
        return std::pair(InsertLateBound(mine->name(), "server", mine),
                         bench::Timed("one-row insert transaction, raw libpq",
                                      [raw, raw_table] { raw->InsertOne(); }));
      },
      bench::Options{.rounds = 11, .round_ms = 60});

  // The ledger's first page (and the count and total beside it) of a sort and of a filter, as
  // the server answers them: the slowest of three.
  auto first_page = [](const database_engine::ExpenseFilter& filter,
                       database_engine::ExpenseOrder order) {
    return [filter, order] {
      static std::unique_ptr<database_engine::ExpenseReader> reader =
          database_engine::ExpenseReader::Open(ServerTableOfRows(kLargeTable));
      double slowest = 0;
      for (int i = 0; i < 3; ++i) {
        const auto start = bench::Clock::now();
        bench::Keep(reader->Page(filter, order, nullptr, false, 0, 100).size());
        bench::Keep(reader->Total(filter).count);
        slowest = std::max(
            slowest,
            std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count());
      }
      return slowest;
    };
  };
  for (size_t column : {1, 3, 4, 5}) {
    for (bool descending : {false, true}) {
      suite.AddFigure("Ledger first page on the server sorted by column " + std::to_string(column) +
                          (descending ? " descending" : "") + ", 1,000,000 rows",
                      "ms", Goal::AtMost(1000), first_page({}, {column, descending}));
    }
  }
  database_engine::ExpenseFilter text;
  text.text = u"expense 12";
  suite.AddFigure("Ledger first page on the server of a text filter, 1,000,000 rows", "ms",
                  Goal::AtMost(1000), first_page(text, {}));

  // The summary's totals, which the server computes: the ledger's reader beside the two GROUP BY
  // queries a person would send for them over raw libpq.
  suite.AddPair(
      "Summary totals on the server, 1,000,000 rows / the same GROUP BY run directly (libpq)",
      Goal::RatioAtMost(1.2),
      [] {
        const std::string& name = ServerTableOfRows(kLargeTable);
        std::shared_ptr<database_engine::ExpenseReader> reader =
            database_engine::ExpenseReader::Open(name);
        auto raw = std::make_shared<RawServer>(name);
        raw->Prepare("by_type",
                     "SELECT \"ExpenseType\", count(*), sum(\"AmountSpent\") FROM \"Expenses\" "
                     "GROUP BY 1",
                     0);
        raw->Prepare("by_month",
                     "SELECT date_trunc('month', \"DatePurchased\"), count(*), "
                     "sum(\"AmountSpent\") FROM \"Expenses\" GROUP BY 1",
                     0);
        return std::pair(bench::Timed("ExpenseReader::Grouped on the server",
                                      [reader] { bench::Keep(reader->Grouped({}).all.count); }),
                         bench::Timed("raw GROUP BY by type and by month", [raw] {
                           for (const char* query : {"by_type", "by_month"}) {
                             PGresult* result = raw->Run(query, 0, nullptr);
                             bench::Keep(PQntuples(result));
                             PQclear(result);
                           }
                         }));
      },
      bench::Options{.rounds = 5, .round_ms = 1});

  // An open is a new connection (a server process started for it), milliseconds long: longer
  // rounds, so that each holds enough of them.
  suite.AddPair(
      "Open late-bound on the server, 1,000,000 / 1,000 rows", Goal::RatioAtMost(1.2),
      [] { return std::pair(OpenOnServer(kLargeTable), OpenOnServer(kSmallTable)); },
      bench::Options{.rounds = 15, .round_ms = 250});

  // What the server costs beside a file: the same operation on each, stated.
  suite.AddPair("MoveNext late-bound, server / file, 1,000,000 rows", Goal::Stated(), [] {
    return std::pair(MoveNextOnServer(kLargeTable),
                     MoveNextLateBound(bench::TableOfRows(kLargeTable), "file, 1,000,000 rows"));
  });
  suite.AddPair(
      "Insert late-bound, server / file", Goal::Stated(),
      [] {
        std::shared_ptr<TestDatabase> mine = FreshServerTable(kSmallTable);
        const std::string file = bench::CopyOfTable(kSmallTable, "insert-server-bench.db");
        return std::pair(InsertLateBound(mine->name(), "server", mine),
                         InsertLateBound(file, "file", nullptr));
      },
      bench::Options{.rounds = 11, .round_ms = 60});
  suite.AddPair(
      "Open late-bound, server / file, 1,000,000 rows", Goal::Stated(),
      [] {
        return std::pair(OpenOnServer(kLargeTable),
                         OpenLateBound(bench::TableOfRows(kLargeTable), "file, 1,000,000 rows"));
      },
      bench::Options{.rounds = 9, .round_ms = 250});
  suite.AddPair(
      "Edit and Update, server / file", Goal::Stated(),
      [] {
        std::shared_ptr<TestDatabase> mine = FreshServerTable(kSmallTable);
        const std::string file = bench::CopyOfTable(kSmallTable, "update-server-bench.db");
        auto server = EditUpdate(mine->name(), "server");
        server.run = [run = server.run, mine](int64_t count) { return run(count); };
        return std::pair(server, EditUpdate(file, "file"));
      },
      bench::Options{.rounds = 11, .round_ms = 60});

  // Appending rows (the tools' create and import): one transaction on each backend, the
  // server's rows going by COPY in batches, the file's through one prepared insert.
  suite.AddPair(
      "Append of 100,000 rows, server / file", Goal::Stated(),
      [] {
        auto server = std::make_shared<TestDatabase>(Backend::kServer);
        auto file = std::make_shared<TestDatabase>(Backend::kFile);
        const auto emptied = [](const std::shared_ptr<TestDatabase>& table,
                                const std::string& sql) {
          return [table, sql] { database_engine::testing::ExecRaw(table->name(), sql); };
        };
        return std::pair(
            AppendRows(server->name(), "server", emptied(server, "TRUNCATE \"Expenses\"")),
            AppendRows(file->name(), "file", emptied(file, "DELETE FROM \"Expenses\"")));
      },
      bench::Options{.rounds = 7, .round_ms = 1});
  return suite.Run();
}
