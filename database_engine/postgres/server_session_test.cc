// Server sessions kept for reuse: a closed database's session serves the next open of the same
// URI, never two open databases at once; a session that the server ended is not handed out; a
// forked child never touches its parent's sessions, kept or in use, nor a change of the parent's
// in progress; a table made again in another case since the session prepared its statements is
// still read right.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::TestDatabase;

// A database of its own whose sessions are told apart from every other test's on the server by
// their application name.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : application_("session_test_" + std::to_string(::getpid()) + "_" + std::to_string(++tests_)),
        uri_(database_.name() + "&application_name=" + application_) {
    ExecRaw(database_.name(), "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E1')");
  }

  std::shared_ptr<Database> Open() {
    return SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(uri_));
  }
  // The server processes of this test's sessions, in order ("" for none).
  std::string Sessions() {
    return QueryRaw(database_.name(),
                    "SELECT COALESCE(string_agg(pid::text, ',' ORDER BY pid), '') FROM "
                    "pg_stat_activity WHERE application_name = '" +
                        application_ + "'");
  }
  // Waits (up to 2 s) until the sessions are `expected`: a session ends on the server a moment
  // after its process let it go.
  std::string SessionsOnceThey(const std::string& expected) {
    for (int i = 0; i < 200 && Sessions() != expected; ++i) ::usleep(10000);
    return Sessions();
  }
  static std::u16string FirstEmployee(Database& database) {
    auto records = database.OpenRecordset(u"Expenses");
    return records->FieldValue(u"EmployeeId").ToString();
  }

  TestDatabase database_{Backend::kServer};
  static inline int tests_ = 0;
  std::string application_;
  std::string uri_;
};

TEST_F(SessionTest, AClosedDatabasesSessionServesTheNextOpenButNeverTwoAtOnce) {
  auto first = Open();
  const std::string session = Sessions();
  ASSERT_NE(session, "");
  first->Close();
  EXPECT_EQ(Sessions(), session);  // kept, idle
  auto second = Open();
  EXPECT_EQ(Sessions(), session);  // the same one, taken again
  EXPECT_EQ(FirstEmployee(*second), u"E1");
  // While it is in use, another database gets a session of its own.
  auto third = Open();
  const std::string both = Sessions();
  EXPECT_NE(both, session);
  EXPECT_NE(both.find(session), std::string::npos);
  EXPECT_EQ(FirstEmployee(*third), u"E1");
  second.reset();  // closed by going away, as the components let go of it
  third->Close();
  EXPECT_EQ(Sessions(), both);
}

TEST_F(SessionTest, ASessionTheServerEndedIsNotHandedOut) {
  Open()->Close();
  const std::string kept = Sessions();
  ExecRaw(database_.name(), "SELECT pg_terminate_backend(" + kept + ")");
  ASSERT_EQ(SessionsOnceThey(""), "");
  auto database = Open();
  EXPECT_EQ(FirstEmployee(*database), u"E1");
  EXPECT_NE(Sessions(), kept);
}

TEST_F(SessionTest, AForkedChildLeavesItsParentsSessionAlone) {
  Open()->Close();
  const std::string kept = Sessions();
  automation::testing::ChildProcess child([&](int) {
    auto database = Open();
    return FirstEmployee(*database) == u"E1" ? 0 : 2;
  });
  const int exit_code =
      child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(exit_code, 0);
  // The parent's session is still there (the child's own is gone) and still the parent's.
  EXPECT_EQ(SessionsOnceThey(kept), kept);
  auto database = Open();
  EXPECT_EQ(Sessions(), kept);
  EXPECT_EQ(FirstEmployee(*database), u"E1");
}

// A script's worker forked while its parent has a database open: whatever the child does with
// the inherited objects, and however it ends, the parent's session is untouched and the child's
// reads go through a session of its own.
TEST_F(SessionTest, AForkedChildUsesAnOpenDatabaseOnASessionOfItsOwn) {
  ExecRaw(database_.name(), "INSERT INTO \"Expenses\" (\"EmployeeId\") VALUES ('E2')");
  auto database = Open();
  auto records = database->OpenRecordset(u"Expenses");
  const std::string parents = Sessions();
  ASSERT_EQ(std::count(parents.begin(), parents.end(), ','), 0) << parents;
  struct ChildCase {
    const char* what;
    bool reads;  // a step and a read before closing
  };
  for (const ChildCase& child_case :
       {ChildCase{"reads, then closes", true}, ChildCase{"closes at once", false}}) {
    SCOPED_TRACE(child_case.what);
    std::fflush(nullptr);  // the child ends by exit: the parent's buffered output stays single
    automation::testing::ChildProcess child([&](int) {
      int status = 0;
      if (child_case.reads) {
        records->MoveNext();
        if (records->FieldValue(u"EmployeeId").ToString() != u"E2") status = 2;
        // The parent's session and one of the child's own.
        const std::string sessions = Sessions();
        if (std::count(sessions.begin(), sessions.end(), ',') != 1 ||
            sessions.find(parents) == std::string::npos) {
          status = 3;
        }
      }
      records->Close();
      database->Close();
      // A normal end, as a script's: the process's exit handlers run, and with them the end of
      // every session the process keeps.
      std::exit(status);
    });
    EXPECT_EQ(child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60)), 0);
    EXPECT_EQ(SessionsOnceThey(parents), parents);
    records->MoveFirst();
    records->MoveNext();
    EXPECT_EQ(records->FieldValue(u"EmployeeId").ToString(), u"E2");
    EXPECT_EQ(Sessions(), parents);  // still the same session: nothing made it connect again
  }
}

// A worker forked in the middle of the parent's change (here from the source of an append's
// rows) goes on in the copy of the parent's code, but not in the parent's transaction: its next
// step fails with "connection lost" and sends nothing, and the parent's change is whole.
TEST_F(SessionTest, AChildForkedDuringAChangeCannotWriteIntoIt) {
  constexpr size_t kRows = 1000;
  // Before any row went to the server (rows are held until a copy is worth it), and during a
  // copy.
  for (const size_t fork_at : {size_t{10}, size_t{500}}) {
    SCOPED_TRACE("forked at row " + std::to_string(fork_at));
    ExecRaw(database_.name(), "DELETE FROM \"Expenses\"");
    bool in_child = false;
    int child_status = -1;
    size_t given = 0;
    auto next = [&](ExpenseRow& row) {
      if (given == kRows) return false;
      if (given == fork_at) {
        // A bare fork rather than ChildProcess: the child must return into the append.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
          in_child = true;
        } else if (pid > 0) {
          ::waitpid(pid, &child_status, 0);
        }
      }
      row = ExpenseRow{};
      row.columns[0] = Variant::String(u"P" + automation::Utf16FromUtf8(std::to_string(given)));
      ++given;
      return true;
    };
    try {
      AppendExpenseRows(uri_, next);
    } catch (const automation::ComError& error) {
      if (in_child) ::_exit(error.number() == engine_error::kConnectionLost ? 3 : 4);
      ADD_FAILURE() << error.what();
    } catch (...) {
      if (in_child) ::_exit(5);
      throw;
    }
    if (in_child) ::_exit(0);
    ASSERT_TRUE(WIFEXITED(child_status)) << child_status;
    EXPECT_EQ(WEXITSTATUS(child_status), 3);  // the child's step failed as connection lost
    EXPECT_EQ(QueryRaw(database_.name(), "SELECT count(*) FROM \"Expenses\""),
              std::to_string(kRows));
    EXPECT_EQ(QueryRaw(database_.name(), "SELECT count(DISTINCT \"EmployeeId\") FROM \"Expenses\""),
              std::to_string(kRows));
  }
}

TEST_F(SessionTest, ATableMadeAgainInAnotherCaseIsReadByItsOwnStatements) {
  EXPECT_EQ(FirstEmployee(*Open()), u"E1");
  // The kept session prepared its moves for the old column names; the new table has others.
  ExecRaw(database_.name(),
          "DROP TABLE \"Expenses\"; CREATE TABLE expenses (expenseid integer PRIMARY KEY, "
          "employeeid text, expensetype text, amountspent bigint, description text, "
          "datepurchased timestamp(0), datesubmitted timestamp(0)); "
          "INSERT INTO expenses (expenseid, employeeid) VALUES (1, 'lower')");
  EXPECT_EQ(FirstEmployee(*Open()), u"lower");
}

// A session ended under a read (a move, an export's walk) is told as a lost read: nothing was
// being stored, so the description says nothing of a change.
TEST_F(SessionTest, ASessionLostUnderAReadIsToldAsARead) {
  ExecRaw(database_.name(),
          "INSERT INTO \"Expenses\" (\"EmployeeId\") SELECT 'W' || i FROM generate_series(1, "
          "2500) i");
  const auto expect_read_lost = [](const automation::ComError& error) {
    const std::string description = automation::Utf8FromUtf16(error.description());
    EXPECT_EQ(error.number(), engine_error::kConnectionLost) << description;
    EXPECT_NE(description.find("reading the table Expenses"), std::string::npos) << description;
    EXPECT_EQ(description.find("change"), std::string::npos) << description;
    EXPECT_EQ(description.find("stored"), std::string::npos) << description;
  };
  {
    // A session ended while idle is found before the move is sent: the move goes on anew. (A
    // move whose session is lost while it waits is ServerNetworkFaultTest's cut.)
    auto database = Open();
    auto records = database->OpenRecordset(u"Expenses");
    ExecRaw(database_.name(), "SELECT pg_terminate_backend(" + Sessions() + ")");
    ASSERT_EQ(SessionsOnceThey(""), "");
    records->MoveNext();
    EXPECT_EQ(records->FieldValue(u"EmployeeId").ToString(), u"W1");
  }
  // The walk's session ended while it is between two fetches.
  size_t seen = 0;
  try {
    ForEachExpenseRow(uri_, [&](const ExpenseRow&) {
      if (++seen == 1) ExecRaw(database_.name(), "SELECT pg_terminate_backend(" + Sessions() + ")");
    });
    ADD_FAILURE() << "the walk went through on an ended session";
  } catch (const automation::ComError& error) {
    expect_read_lost(error);
  }
  EXPECT_LT(seen, 2501u);
}

}  // namespace
}  // namespace database_engine
