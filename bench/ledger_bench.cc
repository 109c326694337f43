// The ledger's reader at 1,000,000 rows: the time to the first page of a sort by each column
// (both directions) and of a filter, and the summary's grouped totals beside the same grouped
// queries run directly on SQLite. The tables are made by `expensedb create --rows N`, which adds
// the indexes the ledger's sorts use.
//
//   ledger_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/expense_tables.h"
#include "bench/paired.h"
#include "database_engine/expense_reader.h"

namespace {

using bench::Goal;
using database_engine::ExpenseFilter;
using database_engine::ExpenseOrder;
using database_engine::ExpenseReader;

constexpr int64_t kLargeTable = 1000000;
constexpr int64_t kPageRows = 100;

const char* const kColumnNames[] = {"ExpenseID",   "EmployeeId",    "ExpenseType",  "AmountSpent",
                                    "Description", "DatePurchased", "DateSubmitted"};

ExpenseReader& LargeReader() {
  static std::unique_ptr<ExpenseReader> reader =
      ExpenseReader::Open(bench::TableOfRows(kLargeTable));
  return *reader;
}

// The slowest of a few first pages, in milliseconds (each a fresh statement on the reader).
double FirstPageMs(const ExpenseFilter& filter, const ExpenseOrder& order) {
  double slowest = 0;
  for (int i = 0; i < 3; ++i) {
    const auto began = bench::Clock::now();
    const auto page = LargeReader().Page(filter, order, nullptr, false, 0, kPageRows);
    const auto total = LargeReader().Total(filter);
    bench::Keep(page.size());
    bench::Keep(total.count);
    slowest = std::max(
        slowest, std::chrono::duration<double, std::milli>(bench::Clock::now() - began).count());
  }
  return slowest;
}

// The grouped totals a person would ask SQLite for directly: by type, and by month of purchase.
void RawGroupedTotals(sqlite3* db) {
  for (const char* sql :
       {"SELECT ExpenseType, count(*), sum(AmountSpent) FROM Expenses GROUP BY ExpenseType",
        "SELECT substr(DatePurchased, 1, 7) AS m, count(*), sum(AmountSpent) FROM Expenses "
        "GROUP BY m"}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) sum += sqlite3_column_int64(statement, 2);
    bench::Keep(sum);
    sqlite3_finalize(statement);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Suite suite("ledger_bench", argc, argv);
  for (size_t column = 0; column < 7; ++column) {
    for (bool descending : {false, true}) {
      suite.AddFigure(std::string("Ledger first page sorted by ") + kColumnNames[column] +
                          (descending ? " descending" : "") + ", 1,000,000 rows",
                      "ms", Goal::AtMost(1000), [column, descending] {
                        return FirstPageMs({}, {column, descending});
                      });
    }
  }
  suite.AddFigure("Ledger first page of a text filter (\"taxi\"), 1,000,000 rows", "ms",
                  Goal::AtMost(1000), [] {
                    ExpenseFilter filter;
                    filter.text = u"taxi";
                    return FirstPageMs(filter, {});
                  });
  suite.AddFigure("Ledger first page of a text filter beyond ASCII (\"café\"), 1,000,000 rows",
                  "ms", Goal::AtMost(1000), [] {
                    ExpenseFilter filter;
                    filter.text = u"caf\u00e9";
                    return FirstPageMs(filter, {});
                  });
  suite.AddFigure("Ledger first page of a text filter sorted by Description, 1,000,000 rows", "ms",
                  Goal::AtMost(1000), [] {
                    ExpenseFilter filter;
                    filter.text = u"e1";
                    return FirstPageMs(filter, {4, false});
                  });
  suite.AddFigure("Ledger first page of a type and amount filter by date, 1,000,000 rows", "ms",
                  Goal::AtMost(1000), [] {
                    ExpenseFilter filter;
                    filter.type = u"TRAVEL";
                    filter.amount_from = automation::Currency{1000000};
                    return FirstPageMs(filter, {5, true});
                  });
  suite.AddPair("Summary totals by type and month, 1,000,000 rows / the same GROUP BY run directly",
                Goal::RatioAtMost(1.2),
                [] {
                  auto raw = std::shared_ptr<sqlite3>(
                      [] {
                        sqlite3* db = nullptr;
                        sqlite3_open_v2(bench::TableOfRows(kLargeTable).c_str(), &db,
                                        SQLITE_OPEN_READONLY, nullptr);
                        return db;
                      }(),
                      sqlite3_close);
                  return std::pair(
                      bench::Timed("ExpenseReader::Grouped",
                                   [] { bench::Keep(LargeReader().Grouped({}).all.count); }),
                      bench::Timed("raw GROUP BY", [raw] { RawGroupedTotals(raw.get()); }));
                },
                {5, 1});
  return suite.Run();
}
