// Speed of Ledgerkit.ExpenseDetail, each operation measured beside the raw SQLite statements that
// do the same work, in the same run, on the same kind of file. After the runs a summary prints
// the ratios and the goal each one is held to.
//
//   expense_bench [--benchmark_min_time=0.2] [--benchmark_filter=...]
//
// The class is reached as a script reaches it: created by ProgID through a registry of the run's
// own, called through IDispatch::Invoke with DISPIDs resolved once. The tables hold 1,000 and
// 1,000,000 rows, built once per run in a temporary directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/client.h"
#include "automation/com_ptr.h"
#include "automation/loader.h"
#include "expense_class/expense_detail_interface.h"
#include "expense_record/testing/expense_fixture.h"

namespace {

using automation::ComPtr;
using automation::IDispatch;
using automation::Variant;
using expense_record::testing::TempDir;
namespace dispid = expense_class::dispid;

constexpr int kSmallTable = 1000;
constexpr int kLargeTable = 1000000;

// ---- The run's files.

TempDir& RunDirectory() {
  static TempDir* directory = new TempDir;  // kept to the end of the process, removed at exit
  return *directory;
}

void CheckSqlite(sqlite3* db, int rc, const char* doing) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string(doing) + ": " + sqlite3_errmsg(db));
  }
}

// A table of `rows` rows: one written through the engine, the rest copied from it with bulk
// INSERT ... SELECT in one transaction, so every row is in the engine's own stored form.
std::string TableOfRows(int rows) {
  static std::map<int, std::string> made;
  auto found = made.find(rows);
  if (found != made.end()) return found->second;
  const std::string path = RunDirectory().File("expenses-" + std::to_string(rows) + ".db");
  expense_record::testing::CreateDatabaseWithRows(path, 1);
  std::string sql = "PRAGMA synchronous = OFF; BEGIN;";
  for (int count = 1; count < rows; count *= 2) {
    sql +=
        "INSERT INTO Expenses (EmployeeId, ExpenseType, AmountSpent, Description, "
        "DatePurchased, DateSubmitted) SELECT EmployeeId, ExpenseType, AmountSpent, "
        "Description, DatePurchased, DateSubmitted FROM Expenses ORDER BY ExpenseID LIMIT " +
        std::to_string(std::min(count, rows - count)) + ";";
  }
  sql += "COMMIT;";
  expense_record::testing::ExecSql(path, sql);
  made[rows] = path;
  return path;
}

// ---- The class, through late binding.

void RegisterLedgerkit() {
  static bool done = [] {
    setenv("AUTOMATION_REGISTRY", RunDirectory().File("registry.txt").c_str(), 1);
    automation::LoadedLibrary library = automation::LoadedLibrary::Open(LEDGERKIT_PATH);
    if (automation::Failed(library.RegisterServer())) throw std::runtime_error("cannot register");
    return true;
  }();
  (void)done;
}

ComPtr<IDispatch> NewDetail() {
  RegisterLedgerkit();
  return automation::CreateObject("Ledgerkit.ExpenseDetail");
}

// One IDispatch::Invoke by DISPID with no arguments, as a script host makes it; the result is
// cleared (a returned string freed) like a script's temporary.
inline automation::HRESULT InvokeNoArguments(IDispatch* object, automation::DISPID id,
                                             uint16_t flags, automation::VARIANT* result) {
  automation::DISPPARAMS none{nullptr, nullptr, 0, 0};
  automation::EXCEPINFO failure{};
  uint32_t argument_error = 0;
  return object->Invoke(id, automation::kLocaleEnglishUS, flags, &none, result, &failure,
                        &argument_error);
}

// Invokes a status method; true when it answered "OK".
bool StatusOk(IDispatch* object, automation::DISPID id) {
  automation::VARIANT result;
  automation::VariantInit(&result);
  automation::HRESULT hr = InvokeNoArguments(object, id, automation::DISPATCH_METHOD, &result);
  bool ok = automation::Succeeded(hr) && result.vt == automation::VT_BSTR &&
            automation::BstrView(result.bstrVal) == u"OK";
  automation::VariantClear(&result);
  return ok;
}

void OpenDetail(IDispatch* detail, const std::string& path) {
  automation::PutProperty(detail, u"strDbName", Variant::Utf8String(path));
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

// ---- MoveNext.

void BM_MoveNextLateBound(benchmark::State& state) {
  const std::string path = TableOfRows(static_cast<int>(state.range(0)));
  ComPtr<IDispatch> detail = NewDetail();
  OpenDetail(detail.get(), path);
  StatusOk(detail.get(), dispid::kMoveFirst);
  for (auto _ : state) {
    if (!StatusOk(detail.get(), dispid::kMoveNext)) StatusOk(detail.get(), dispid::kMoveFirst);
  }
}
BENCHMARK(BM_MoveNextLateBound)->Arg(kSmallTable)->Arg(kLargeTable);

// The same work in SQL: the next row after the current key, its seven columns read out (texts
// copied, as a record keeps its own copy).
void BM_MoveNextRawSqlite(benchmark::State& state) {
  RawDatabase raw(TableOfRows(static_cast<int>(state.range(0))));
  sqlite3_stmt* next = raw.Prepare(kNextRowSql);
  int64_t current = 0;
  std::string texts[3];
  for (auto _ : state) {
    sqlite3_bind_int64(next, 1, current);
    if (sqlite3_step(next) == SQLITE_ROW) {
      current = sqlite3_column_int64(next, 0);
      for (int text = 0; text < 3; ++text) {
        const int column = text == 2 ? 4 : text + 1;
        texts[text].assign(reinterpret_cast<const char*>(sqlite3_column_text(next, column)),
                           sqlite3_column_bytes(next, column));
      }
      benchmark::DoNotOptimize(sqlite3_column_int64(next, 3));
      benchmark::DoNotOptimize(sqlite3_column_text(next, 5));
      benchmark::DoNotOptimize(sqlite3_column_text(next, 6));
    } else {
      current = 0;  // past the end: start over, as the late-bound loop does
    }
    sqlite3_reset(next);
    benchmark::DoNotOptimize(texts);
  }
  sqlite3_finalize(next);
}
BENCHMARK(BM_MoveNextRawSqlite)->Arg(kSmallTable)->Arg(kLargeTable);

// ---- Insert: one committed row each, with the engine's durability (synchronous = FULL, the
// file's rollback journal). The cost is mostly the disk's sync, which drifts with whatever else
// the machine writes; so the two run in alternation in one loop (each file of its own, the order
// swapped every iteration) and each is timed on its own, so both see the same disk.

struct RawInserter {
  explicit RawInserter(const std::string& path)
      : raw(path),
        begin(raw.Prepare("BEGIN IMMEDIATE")),
        commit(raw.Prepare("COMMIT")),
        insert(raw.Prepare("INSERT INTO Expenses (EmployeeId, ExpenseType, AmountSpent, "
                           "Description, DatePurchased, DateSubmitted) VALUES (?1, ?2, ?3, ?4, "
                           "?5, ?6)")) {}
  ~RawInserter() {
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_finalize(insert);
  }
  void InsertOne() {
    CheckSqlite(raw.db, sqlite3_step(begin), "begin");
    sqlite3_reset(begin);
    sqlite3_bind_text(insert, 1, "E1", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "MEALS", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, 12500);
    sqlite3_bind_text(insert, 4, "Expense 1", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, "2023-02-02 00:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 6, "2024-02-02 01:01:07", -1, SQLITE_STATIC);
    CheckSqlite(raw.db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
    CheckSqlite(raw.db, sqlite3_step(commit), "commit");
    sqlite3_reset(commit);
  }
  RawDatabase raw;
  sqlite3_stmt* begin;
  sqlite3_stmt* commit;
  sqlite3_stmt* insert;
};

void BM_InsertLateBoundBesideRaw(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  const std::string class_path = dir.File("class.db");
  const std::string raw_path = dir.File("raw.db");
  expense_record::testing::CreateDatabaseWithRows(class_path, kSmallTable);
  expense_record::testing::CreateDatabaseWithRows(raw_path, kSmallTable);
  ComPtr<IDispatch> detail = NewDetail();
  OpenDetail(detail.get(), class_path);
  StatusOk(detail.get(), dispid::kMoveFirst);  // a full record to insert again and again
  RawInserter raw(raw_path);

  Clock::duration late_bound{}, direct{};
  bool late_bound_first = true;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!late_bound_first) raw.InsertOne();
    const Clock::time_point middle = Clock::now();
    if (!StatusOk(detail.get(), dispid::kInsert)) state.SkipWithError("Insert failed");
    const Clock::time_point after_class = Clock::now();
    if (late_bound_first) raw.InsertOne();
    const Clock::time_point end = Clock::now();
    late_bound += after_class - middle;
    direct += (middle - start) + (end - after_class);
    late_bound_first = !late_bound_first;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["late_bound_us"] =
      std::chrono::duration<double, std::micro>(late_bound).count() / iterations;
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(direct).count() / iterations;
  state.counters["ratio"] = static_cast<double>(late_bound.count()) / direct.count();
}
BENCHMARK(BM_InsertLateBoundBesideRaw)->UseManualTime();

// ---- Opening database and recordset (each put of strDbName also closes the pair it held).

void BM_OpenLateBound(benchmark::State& state) {
  const std::string path = TableOfRows(static_cast<int>(state.range(0)));
  ComPtr<IDispatch> detail = NewDetail();
  Variant name = Variant::Utf8String(path);
  for (auto _ : state) {
    automation::Invoke(detail.get(), dispid::kStrDbName, automation::DISPATCH_PROPERTYPUT,
                       {&name, 1});
  }
}
BENCHMARK(BM_OpenLateBound)->Arg(kSmallTable)->Arg(kLargeTable);

// The same in SQL: open the file, configure it, prepare the cursor's statement on the first key.
void BM_OpenRawSqlite(benchmark::State& state) {
  const std::string path = TableOfRows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RawDatabase raw(path);
    sqlite3_stmt* next = raw.Prepare(kNextRowSql);
    sqlite3_bind_int64(next, 1, 0);
    benchmark::DoNotOptimize(sqlite3_step(next));
    sqlite3_finalize(next);
  }
}
BENCHMARK(BM_OpenRawSqlite)->Arg(kSmallTable)->Arg(kLargeTable);

// ---- A property get: late-bound Invoke against the typed slot of the dual interface.

void BM_PropertyGetLateBound(benchmark::State& state) {
  ComPtr<IDispatch> detail = NewDetail();
  automation::VARIANT result;
  automation::VariantInit(&result);
  for (auto _ : state) {
    InvokeNoArguments(detail.get(), dispid::kLngExpenseId, automation::DISPATCH_PROPERTYGET,
                      &result);
    benchmark::DoNotOptimize(result.lVal);
    automation::VariantClear(&result);
  }
}
BENCHMARK(BM_PropertyGetLateBound);

void BM_PropertyGetDirect(benchmark::State& state) {
  ComPtr<IDispatch> detail = NewDetail();
  ComPtr<expense_class::IExpenseDetail> typed =
      detail.As<expense_class::IExpenseDetail>(expense_class::IID_ExpenseDetail);
  int32_t id = 0;
  for (auto _ : state) {
    typed->get_lngExpenseId(&id);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_PropertyGetDirect);

// ---- The summary.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the mean stands for the benchmark.
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type != Run::RT_Iteration && !mean) continue;
      const std::string name = mean ? run.run_name.str() : run.benchmark_name();
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) ratios_[name] = ratio->second.value;
      nanoseconds_[name] = run.GetAdjustedRealTime() *
                           benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                           benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios (real time per operation)\n");
    Ratio("MoveNext late-bound / raw, 1,000 rows", "BM_MoveNextLateBound/1000",
          "BM_MoveNextRawSqlite/1000", 3.0);
    Ratio("MoveNext late-bound / raw, 1,000,000 rows", "BM_MoveNextLateBound/1000000",
          "BM_MoveNextRawSqlite/1000000", 3.0);
    Ratio("MoveNext late-bound, 1,000,000 / 1,000 rows", "BM_MoveNextLateBound/1000000",
          "BM_MoveNextLateBound/1000", 1.5);
    auto insert = ratios_.find("BM_InsertLateBoundBesideRaw/manual_time");
    if (insert != ratios_.end()) Print("Insert late-bound / raw", insert->second, 1.3);
    Ratio("Open late-bound, 1,000,000 / 1,000 rows", "BM_OpenLateBound/1000000",
          "BM_OpenLateBound/1000", 1.5);
    Ratio("Open late-bound / raw, 1,000 rows", "BM_OpenLateBound/1000", "BM_OpenRawSqlite/1000", 0);
    Ratio("Open late-bound / raw, 1,000,000 rows", "BM_OpenLateBound/1000000",
          "BM_OpenRawSqlite/1000000", 0);
    Ratio("Property get late-bound / direct virtual call", "BM_PropertyGetLateBound",
          "BM_PropertyGetDirect", 0);
  }

 private:
  // goal 0: no goal, the ratio is only stated.
  void Ratio(const char* what, const std::string& measured, const std::string& against,
             double goal) const {
    auto a = nanoseconds_.find(measured);
    auto b = nanoseconds_.find(against);
    if (a == nanoseconds_.end() || b == nanoseconds_.end() || b->second <= 0) return;
    Print(what, a->second / b->second, goal);
  }

  static void Print(const char* what, double ratio, double goal) {
    if (goal > 0) {
      std::printf("  %-50s %7.2fx  (goal <= %.1fx: %s)\n", what, ratio, goal,
                  ratio <= goal ? "met" : "MISSED");
    } else {
      std::printf("  %-50s %7.2fx\n", what, ratio);
    }
  }

  std::map<std::string, double> nanoseconds_;
  std::map<std::string, double> ratios_;  // measured in one loop, reported as a counter
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  delete &RunDirectory();
  return 0;
}
