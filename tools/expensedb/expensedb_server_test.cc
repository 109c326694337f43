// expensedb on a PostgreSQL database: the test run's own server (scripts/with-postgres), each
// test in schemas of its own that it drops at the end.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"
#include "tools/expensedb/expensedb_commands.h"
#include "tools/expensedb/expensedb_tool.h"
#include "tools/expensedb/paused_child_for_tests.h"
#include "tools/expensedb/tool_result_for_tests.h"

namespace expensedb {
namespace {

using automation::testing::TemporaryDirectory;
using database_engine::testing::ExecRaw;
using database_engine::testing::QueryRaw;
using database_engine::testing::RaisedBy;
using database_engine::testing::ReadFile;
using database_engine::testing::WriteFile;
namespace engine_error = database_engine::engine_error;

// A schema of its own on the test server, without a table Expenses (the tests make it), dropped
// with all it holds at the end; `uri` reaches it as the only schema of the search path.
class ServerSchema {
 public:
  ServerSchema() { ExecRaw(uri(), "DROP TABLE \"Expenses\""); }
  const std::string& uri() const { return database_.name(); }
  // Runs `sql` there and gives the first column of its first row ("" for none).
  std::string Exec(const std::string& sql) const { return QueryRaw(uri(), sql); }

 private:
  database_engine::testing::TestDatabase database_{database_engine::testing::Backend::kServer};
};

TEST(ExpensedbServerTest, CreateExportImportRoundTripKeepsIdsAndMovesTheSequence) {
  ServerSchema source, target;
  TemporaryDirectory dir;
  const std::string csv = dir.File("rows.csv");
  // More rows than one batch of the walk.
  ToolResult created = Expensedb({"create", source.uri(), "--rows", "2500"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "created " + source.uri() + " with 2500 rows\n");
  EXPECT_EQ(source.Exec("SELECT count(*) FROM \"Expenses\""), "2500");

  ToolResult exported = Expensedb({"export", source.uri(), csv});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "exported 2500 rows\n");

  ASSERT_EQ(Expensedb({"create", target.uri()}).status, 0);
  ToolResult imported = Expensedb({"import", target.uri(), csv});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2500 rows\n");
  const std::string again = dir.File("again.csv");
  ASSERT_EQ(Expensedb({"export", target.uri(), again}).status, 0);
  EXPECT_EQ(ReadFile(again), ReadFile(csv));

  // The imported ids are taken: a row added now gets the next one, not a collision.
  auto database = database_engine::SharedEngine().Workspaces(0).OpenDatabase(
      automation::Utf16FromUtf8(target.uri()));
  auto records = database->OpenRecordset(u"Expenses");
  records->AddNew();
  records->SetCollect(u"AmountSpent", automation::Variant::FromCurrency({10000}));
  records->Update();
  records->SetBookmark(records->LastModified());
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 2501);
}

TEST(ExpensedbServerTest, CreateRefusesAnExistingTableAndLeavesItAlone) {
  ServerSchema schema;
  // A table Expenses in another case counts: the engine would open it.
  ExecRaw(schema.uri(), "CREATE TABLE expenses (\"ExpenseID\" integer PRIMARY KEY)");
  ToolResult result = Expensedb({"create", schema.uri(), "--rows", "5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error 3023"), std::string::npos) << result.err;
  EXPECT_EQ(schema.Exec("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), "1");
}

TEST(ExpensedbServerTest, AFailedImportStoresNothingAndNamesTheLine) {
  ServerSchema schema;
  TemporaryDirectory dir;
  ASSERT_EQ(Expensedb({"create", schema.uri(), "--rows", "3"}).status, 0);
  const std::string header =
      "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\r\n";
  WriteFile(dir.File("bad.csv"), header + ",E1,MEALS,1.00,,2024-01-02,2024-01-03\r\n" +
                                     "9,E1,MEALS,1.00,,2024-01-02,2024-01-03\r\n" +
                                     "2,E1,MEALS,1.00,,2024-01-02,2024-01-03\r\n");
  ToolResult result = Expensedb({"import", schema.uri(), dir.File("bad.csv")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error 3101: Line 4"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ExpenseID 2"), std::string::npos) << result.err;
  EXPECT_EQ(schema.Exec("SELECT count(*) FROM \"Expenses\""), "3");
}

TEST(ExpensedbServerTest, AnIdTakenDeepInALargeImportNamesItsOwnLine) {
  ServerSchema schema;
  TemporaryDirectory dir;
  ASSERT_EQ(Expensedb({"create", schema.uri()}).status, 0);
  // Rows go to the server in batches and a batch's fault shows at its end: the line blamed must
  // still be the failing row's own, past a record that spans two lines.
  std::string csv =
      "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted\r\n"
      "1,E1,MEALS,1.00,\"two\r\nlines\",2024-01-02,2024-01-03\r\n";
  for (int id = 2; id <= 3000; ++id) {
    csv += std::to_string(id == 2500 ? 7 : id) + ",E1,MEALS,1.00,,2024-01-02,2024-01-03\r\n";
  }
  WriteFile(dir.File("taken.csv"), csv);
  ToolResult result = Expensedb({"import", schema.uri(), dir.File("taken.csv")});
  EXPECT_EQ(result.status, 1);
  // The header is line 1, the first record lines 2 and 3, id n's record line n + 2.
  EXPECT_NE(result.err.find("error 3101: Line 2502 "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ExpenseID 7"), std::string::npos) << result.err;
  EXPECT_EQ(schema.Exec("SELECT count(*) FROM \"Expenses\""), "0");
}

TEST(ExpensedbServerTest, AFailedCreateLeavesNoTable) {
  ServerSchema schema;
  // A text the server cannot hold, in the last of the rows: the table goes with them.
  size_t given = 0;
  const auto rows = [&](database_engine::ExpenseRow& row) {
    if (given == 3) return false;
    row.columns[0] = automation::Variant::String(given++ == 2 ? std::u16string(1, u'\0') : u"E1");
    return true;
  };
  EXPECT_EQ(RaisedBy([&] { database_engine::CreateExpenseDatabase(schema.uri(), rows); }).number,
            engine_error::kValueNotStorable);
  EXPECT_EQ(schema.Exec("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), "0");
  // A search path without any schema to create in.
  const std::string nowhere = schema.uri() + "_missing";
  EXPECT_EQ(RaisedBy([&] { database_engine::CreateExpenseDatabase(nowhere); }).number,
            engine_error::kCannotCreate);
}

// The table and its rows are one transaction: an interrupt, or a kill that runs no handler,
// in the middle of the rows leaves no table behind.
TEST(ExpensedbServerTest, AnInterruptedOrKilledCreateLeavesNoTable) {
  for (const int signal_number : {SIGINT, SIGKILL}) {
    ServerSchema schema;
    // Told apart from every other session on the server by its application name.
    const std::string application = "interrupted_create_" + std::to_string(::getpid());
    const std::string uri = schema.uri() + "&application_name=" + application;
    automation::testing::ChildProcess child =
        StartPausing("create-rows", /*ignored=*/0, [&uri] { CreateDatabase(uri, 20'000); });
    ASSERT_TRUE(ReachedStep(child, "create-rows")) << "the rows never started";
    child.Signal(signal_number);
    const int exit_code =
        child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(exit_code, 128 + signal_number);
    // Once the server has seen the session go, it has rolled the whole transaction back.
    const std::string sessions =
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + application + "'";
    for (int waited = 0; waited < 500 && schema.Exec(sessions) != "0"; ++waited) ::usleep(10000);
    EXPECT_EQ(schema.Exec(sessions), "0");
    EXPECT_EQ(schema.Exec("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"),
              "0")
        << signal_number;
  }
}

TEST(ExpensedbServerTest, MessagesMaskAPasswordInTheUri) {
  // Port 1 on the local machine: nothing listens there, so the connection is refused.
  const std::string uri = "postgresql://clerk:hunter2@127.0.0.1:1/ledger";
  for (const std::string command : {"create", "export"}) {
    std::vector<std::string> args = {command, uri};
    if (command == "export") args.push_back("-");
    ToolResult result = Expensedb(args);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("clerk:***@"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace expensedb
