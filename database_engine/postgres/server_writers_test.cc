// Many programs on one server table at once: 16 processes, each making 200 mixed changes (new
// rows, changes and deletes of its own rows, changes of rows that all of them share), through
// the engine. Every change a process was told succeeded is in the table, ids are distinct, and
// each refused change was refused for a reason the contract names (3012 or 3011 for a row
// another process changed or deleted, 3007 for a lock held past the wait): none waits forever.
// Each child is forked before the parent opens the database, so that no connection crosses a
// fork.
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "database_engine/bookmark.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::ComError;
using automation::Utf16FromUtf8;
using automation::Variant;
using automation::testing::ChildProcess;
using automation::testing::Report;
using testing::Backend;
using testing::TestDatabase;

constexpr int kProcesses = 16;
constexpr int kOperationsEach = 200;
constexpr int kSharedRows = 8;  // few, so that processes meet on them often
// Every process finishes long before this unless one waits on a lock forever.
constexpr auto kDeadline = std::chrono::seconds(240);

// What a child tells the parent, one record per finished call.
struct Outcome {
  enum Kind : int32_t { kInserted, kUpdated, kDeleted, kRefused } kind;
  int32_t id;
  int32_t value;  // kUpdated: the amount stored; kRefused: the error number
};

int32_t Insert(Recordset& records, int32_t amount) {
  records.AddNew();
  records.SetCollect(u"EmployeeId", Variant::String(u"writer"));
  records.SetCollect(u"AmountSpent", Variant::FromCurrency({amount}));
  records.Update();
  records.SetBookmark(records.LastModified());
  return records.FieldValue(u"ExpenseID").ToLong();
}

// The row `id` is made current, then changed to `amount`.
void UpdateRow(Recordset& records, int32_t id, int32_t amount) {
  records.SetBookmark(MakeBookmark(id));
  records.Edit();
  records.SetCollect(u"AmountSpent", Variant::FromCurrency({amount}));
  records.Update();
}

// The body of one writer: a fixed mix of operations on its own rows and on the shared ones.
void Write(const std::string& name, int process, int report) {
  auto database = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(name));
  auto records = database->OpenRecordset(u"Expenses");
  std::mt19937 random(process);
  std::vector<int32_t> mine;
  for (int i = 0; i < kOperationsEach; ++i) {
    const int32_t amount = process * 100000 + i;  // unique to this call
    const int choice = static_cast<int>(random() % 10);
    int32_t id = 0;
    try {
      if (choice < 4 || mine.empty()) {
        id = Insert(*records, amount);
        mine.push_back(id);
        Report(report, Outcome{Outcome::kInserted, id, amount});
      } else if (choice < 6) {
        id = mine[random() % mine.size()];
        UpdateRow(*records, id, amount);
        Report(report, Outcome{Outcome::kUpdated, id, amount});
      } else if (choice < 7) {
        const size_t at = random() % mine.size();
        id = mine[at];
        records->SetBookmark(MakeBookmark(id));
        records->Delete();
        mine.erase(mine.begin() + at);
        Report(report, Outcome{Outcome::kDeleted, id, 0});
      } else {
        id = 1 + static_cast<int32_t>(random() % kSharedRows);
        UpdateRow(*records, id, amount);
        Report(report, Outcome{Outcome::kUpdated, id, amount});
      }
    } catch (const ComError& error) {
      Report(report, Outcome{Outcome::kRefused, id, error.number()});
    }
  }
}

// Each child opens the database itself, after the fork; it exits 1 on a failure outside the
// operations (opening, a bookmark, a report the parent did not take).
ChildProcess Spawn(const std::string& name, int process) {
  return ChildProcess([&name, process](int report) { Write(name, process, report); });
}

TEST(ServerWriters, SixteenProcessesLoseNoChangeTheyWereToldWasStored) {
  TestDatabase database(Backend::kServer);
  std::map<int32_t, int32_t> expected;  // id -> amount, for rows that must be there
  for (int32_t id = 1; id <= kSharedRows; ++id) {
    testing::ExecRaw(database.name(),
                     "INSERT INTO \"Expenses\" (\"EmployeeId\", \"AmountSpent\") "
                     "VALUES ('shared', 0)");
  }

  std::vector<ChildProcess> children;
  for (int process = 1; process <= kProcesses; ++process) {
    children.push_back(Spawn(database.name(), process));
  }
  std::vector<std::vector<Outcome>> outcomes;
  for (ChildProcess& child : children) outcomes.push_back(child.ReadAll<Outcome>());
  // A child still running at the deadline (waiting on a lock forever) is killed: -1.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::vector<int> codes;
  for (ChildProcess& child : children) codes.push_back(child.WaitUntil(deadline));

  std::set<int32_t> inserted;
  int insert_count = 0;
  std::map<int32_t, std::set<int32_t>> shared_values;  // every amount stored in a shared row
  std::map<int, int> refusals;                         // error number -> how many
  for (int32_t id = 1; id <= kSharedRows; ++id) shared_values[id].insert(0);
  for (size_t p = 0; p < children.size(); ++p) {
    SCOPED_TRACE(::testing::Message() << "process " << p + 1);
    EXPECT_EQ(codes[p], 0);
    EXPECT_EQ(outcomes[p].size(), static_cast<size_t>(kOperationsEach));
    for (const Outcome& outcome : outcomes[p]) {
      switch (outcome.kind) {
        case Outcome::kInserted:
          inserted.insert(outcome.id);
          ++insert_count;
          expected[outcome.id] = outcome.value;
          break;
        case Outcome::kUpdated:
          if (outcome.id <= kSharedRows) {
            shared_values[outcome.id].insert(outcome.value);
          } else {
            expected[outcome.id] = outcome.value;  // its own row: the last change stands
          }
          break;
        case Outcome::kDeleted:
          expected.erase(outcome.id);
          break;
        case Outcome::kRefused:
          ++refusals[outcome.value];
          // Only a row that others change too may be refused, and only for a contract reason.
          EXPECT_LE(outcome.id, kSharedRows) << "error " << outcome.value;
          EXPECT_TRUE(outcome.value == engine_error::kRowChanged ||
                      outcome.value == engine_error::kRowDeleted ||
                      outcome.value == engine_error::kLocked)
              << "error " << outcome.value << " on row " << outcome.id;
          break;
      }
    }
  }
  EXPECT_EQ(inserted.size(), static_cast<size_t>(insert_count)) << "an id was given twice";

  auto reader = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(database.name()));
  auto records = reader->OpenRecordset(u"Expenses");
  std::map<int32_t, int32_t> stored;
  for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
    stored[records->FieldValue(u"ExpenseID").ToLong()] =
        static_cast<int32_t>(records->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths);
  }
  for (int32_t id = 1; id <= kSharedRows; ++id) {
    ASSERT_EQ(stored.count(id), 1u) << "shared row " << id;
    EXPECT_EQ(shared_values[id].count(stored[id]), 1u)
        << "shared row " << id << " holds " << stored[id] << ", which no process stored";
    stored.erase(id);
  }
  EXPECT_EQ(stored, expected);
  for (const auto& [number, count] : refusals) {
    std::cout << "refused with " << number << ": " << count << " times\n";
  }
}

}  // namespace
}  // namespace database_engine
