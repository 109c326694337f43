// Server sessions kept for reuse: a closed database's session serves the next open of the same
// URI, never two open databases at once; a session that the server ended is not handed out; a
// forked child never touches its parent's; a table made again in another case since the session
// prepared its statements is still read right.
#include <unistd.h>

#include <string>

#include "automation/testing/child_process.h"
#include "database_engine/engine.h"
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

}  // namespace
}  // namespace database_engine
