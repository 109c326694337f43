// Writers sharing one file: several processes insert, change and delete rows of one expense
// database as fast as they can for a while, each through the engine with the default lock
// wait, and the figure is how many operations gave up waiting for the lock (3007). Its peer is
// the same load with SQLite's own busy wait (sqlite3_busy_timeout of the same length), whose
// sleeps grow to 100 ms: a writer asleep that long keeps missing a lock that the others take
// and drop every few milliseconds.
//
//   writers_bench [--processes=N] [--seconds=N] [the suite's options]
//
// Defaults: 8 processes for 20 seconds each side.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "bench/paired.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"

namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using bench::Clock;

// What one process did.
struct Tally {
  int64_t operations = 0;  // every change tried
  int64_t locked = 0;      // gave up waiting for the lock
  int64_t conflicts = 0;   // the row was changed or deleted by another process meanwhile
  int64_t other_failures = 0;
  int64_t longest_us = 0;  // the longest single operation
  char first_failure[200] = {};
};

void Add(Tally& total, const Tally& one) {
  total.operations += one.operations;
  total.locked += one.locked;
  total.conflicts += one.conflicts;
  total.other_failures += one.other_failures;
  total.longest_us = std::max(total.longest_us, one.longest_us);
  if (total.first_failure[0] == 0) std::memcpy(total.first_failure, one.first_failure, 200);
}

enum class Change { kInsert, kUpdate, kDelete };

// Four inserts, four updates and two deletes in ten, in random order: the table grows slowly.
Change NextChange(std::minstd_rand& random) {
  const int pick = static_cast<int>(random() % 10);
  return pick < 4 ? Change::kInsert : pick < 8 ? Change::kUpdate : Change::kDelete;
}

// ---- One side: the engine.

void EngineChange(database_engine::Recordset& records, Change change, int serial) {
  switch (change) {
    case Change::kInsert:
      records.AddNew();
      records.SetCollect(u"EmployeeId", Variant::String(u"writer"));
      records.SetCollect(u"AmountSpent", Variant::FromCurrency({serial * 100}));
      records.SetCollect(u"Description", Variant::String(Utf16FromUtf8(std::to_string(serial))));
      records.Update();
      return;
    case Change::kUpdate:
      records.MoveLast();
      records.Edit();
      records.SetCollect(u"Description", Variant::String(Utf16FromUtf8(std::to_string(serial))));
      records.Update();
      return;
    case Change::kDelete:
      records.MoveFirst();
      records.Delete();
      return;
  }
}

Tally EngineWriter(const std::string& path, Clock::time_point until, unsigned seed) {
  Tally tally;
  std::minstd_rand random(seed);
  auto database = database_engine::SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(path));
  auto records = database->OpenRecordset(u"Expenses");
  for (int serial = 0; Clock::now() < until; ++serial) {
    const Change change = NextChange(random);
    const auto began = Clock::now();
    try {
      EngineChange(*records, change, serial);
    } catch (const automation::ComError& error) {
      if (error.number() == database_engine::engine_error::kLocked) {
        ++tally.locked;
      } else if (error.number() == database_engine::engine_error::kRowChanged ||
                 error.number() == database_engine::engine_error::kRowDeleted) {
        ++tally.conflicts;
      } else {
        ++tally.other_failures;
      }
      if (error.number() != database_engine::engine_error::kRowChanged &&
          error.number() != database_engine::engine_error::kRowDeleted &&
          tally.first_failure[0] == 0) {
        std::snprintf(tally.first_failure, sizeof tally.first_failure, "%s", error.what());
      }
    }
    ++tally.operations;
    tally.longest_us = std::max<int64_t>(
        tally.longest_us,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
  }
  return tally;
}

// ---- The peer: the same changes in plain SQL, with SQLite's own busy wait.

Tally SqliteWriter(const std::string& path, Clock::time_point until, unsigned seed) {
  Tally tally;
  std::minstd_rand random(seed);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_busy_timeout(db, static_cast<int>(database_engine::LockWait().count()));
  sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  const char* const kSql[] = {
      "INSERT INTO Expenses (EmployeeId, AmountSpent, Description) VALUES ('writer', ?1, ?2)",
      "UPDATE Expenses SET Description = ?2 WHERE ExpenseID = (SELECT max(ExpenseID) FROM "
      "Expenses) AND ?1 IS NOT NULL",
      "DELETE FROM Expenses WHERE ExpenseID = (SELECT min(ExpenseID) FROM Expenses) AND ?1 IS NOT "
      "NULL AND ?2 IS NOT NULL",
  };
  sqlite3_stmt* statements[3];
  for (int i = 0; i < 3; ++i) sqlite3_prepare_v2(db, kSql[i], -1, &statements[i], nullptr);
  for (int serial = 0; Clock::now() < until; ++serial) {
    sqlite3_stmt* statement = statements[static_cast<int>(NextChange(random))];
    const std::string text = std::to_string(serial);
    const auto began = Clock::now();
    sqlite3_bind_int64(statement, 1, int64_t{serial} * 100);
    sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      ++tally.locked;
    } else if (code != SQLITE_DONE) {
      ++tally.other_failures;
      if (tally.first_failure[0] == 0) {
        std::snprintf(tally.first_failure, sizeof tally.first_failure, "%s", sqlite3_errmsg(db));
      }
    }
    ++tally.operations;
    tally.longest_us = std::max<int64_t>(
        tally.longest_us,
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
  }
  for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  sqlite3_close(db);
  return tally;
}

// ---- The load: processes started together on a fresh file.

using Writer = Tally (*)(const std::string& path, Clock::time_point until, unsigned seed);

Tally RunLoad(Writer writer, int processes, int seconds) {
  // Removed when the load is over; a child ends with _exit and leaves it alone.
  const automation::testing::TemporaryDirectory directory("writers-bench");
  const std::string path = directory.File("shared.db");
  database_engine::CreateExpenseDatabase(path);
  int rows = 0;
  database_engine::AppendExpenseRows(path, [&](database_engine::ExpenseRow& row) {
    row.columns[0] = Variant::String(u"seed");
    return ++rows <= 1000;
  });

  // Every child starts at the same moment and stops at the same moment.
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(300) + std::chrono::seconds(seconds);
  std::vector<automation::testing::ChildProcess> children;
  for (int p = 0; p < processes; ++p) {
    children.emplace_back([&, p](int report) {
      Tally tally;
      try {
        tally = writer(path, until, 7919u * static_cast<unsigned>(p + 1));
      } catch (const std::exception& error) {
        tally.other_failures = 1;
        std::snprintf(tally.first_failure, sizeof tally.first_failure, "%s", error.what());
      }
      automation::testing::Report(report, tally);
    });
  }
  Tally total;
  for (automation::testing::ChildProcess& child : children) {
    Tally one;
    const bool got = child.Read(one);
    if (child.Wait() != 0 || !got) throw std::runtime_error("a writer process died");
    Add(total, one);
  }
  return total;
}

void Describe(const char* side, const Tally& tally, int processes, int seconds) {
  std::printf(
      "  %s: %d processes x %d s: %lld operations, %lld gave up waiting for the lock, %lld "
      "found their row changed or deleted meanwhile, %lld other failures; longest operation "
      "%.1f ms\n",
      side, processes, seconds, static_cast<long long>(tally.operations),
      static_cast<long long>(tally.locked), static_cast<long long>(tally.conflicts),
      static_cast<long long>(tally.other_failures), tally.longest_us / 1000.0);
  if (tally.first_failure[0] != 0) std::printf("    first failure: %s\n", tally.first_failure);
}

// Takes "--name=N" out of the arguments and gives N.
std::optional<int> TakeOption(std::vector<char*>& arguments, const char* name) {
  const size_t length = std::strlen(name);
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::strncmp(*it, name, length) == 0 && (*it)[length] == '=') {
      const int value = std::atoi(*it + length + 1);
      arguments.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  const int processes = std::max(1, TakeOption(arguments, "--processes").value_or(8));
  const int seconds = std::max(1, TakeOption(arguments, "--seconds").value_or(20));
  bench::Suite suite("writers_bench", static_cast<int>(arguments.size()), arguments.data());

  const std::string load =
      std::to_string(processes) + " processes x " + std::to_string(seconds) + " s";
  Tally engine;
  suite.AddFigure("Lock waits that ran out (3007), " + load + " of mixed changes", "operations",
                  bench::Goal::AtMost(0), [&] {
                    engine = RunLoad(EngineWriter, processes, seconds);
                    Describe("engine", engine, processes, seconds);
                    return static_cast<double>(engine.locked);
                  });
  suite.AddFigure("Same load, SQLite's own busy wait of the same length", "operations",
                  bench::Goal::Stated(), [&] {
                    const Tally peer = RunLoad(SqliteWriter, processes, seconds);
                    Describe("SQLite's busy wait", peer, processes, seconds);
                    return static_cast<double>(peer.locked);
                  });
  suite.AddFigure("Longest operation under that load (engine)", "ms",
                  bench::Goal::AtMost(static_cast<double>(database_engine::LockWait().count())),
                  [&] { return engine.longest_us / 1000.0; });
  return suite.Run();
}
