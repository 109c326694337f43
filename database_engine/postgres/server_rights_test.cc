// What a login that may not change everything sees: a role with SELECT only reads and moves but
// every change fails with 3032 and stores nothing; under a row-level security policy that shows
// each employee their own rows, moves and the count see those only, and a change the policy
// refuses, by an error of the server's or by passing over the row in silence, fails with 3032.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using automation::Variant;
using testing::Backend;
using testing::ExecRaw;
using testing::QueryRaw;
using testing::Raised;
using testing::RaisedBy;
using testing::TestDatabase;

// A test database and a login role of its own (roles are the server's, so the name is unique to
// the process and the test), dropped with it.
class RightsTest : public ::testing::Test {
 protected:
  RightsTest() : role_("expense_role_" + std::to_string(::getpid()) + "_" + std::to_string(++n_)) {
    const std::string& name = database_.name();
    const std::string marker = "search_path%3D";
    schema_ = name.substr(name.find(marker) + marker.size());
    ExecRaw(name,
            "CREATE ROLE " + role_ + " LOGIN; GRANT USAGE ON SCHEMA " + schema_ + " TO " + role_);
    ExecRaw(name,
            "INSERT INTO \"Expenses\" (\"EmployeeId\", \"ExpenseType\", \"AmountSpent\") VALUES "
            "('E1', 'MEALS', 10000), ('E2', 'MEALS', 20000), ('E1', 'LOCKED', 30000), "
            "('E2', 'MEALS', 40000), ('E1', 'MEALS', 50000)");
  }
  ~RightsTest() override {
    try {
      ExecRaw(testing::TestServerUri(), "DROP OWNED BY " + role_ + "; DROP ROLE " + role_);
    } catch (const std::exception&) {
      // Goes with the throwaway server.
    }
  }
  // The database as the role sees it (a local login: the test server trusts its socket).
  std::string RoleUri() const {
    std::string uri = database_.name();
    uri.replace(uri.find("//expense@"), 10, "//" + role_ + "@");
    return uri;
  }
  std::shared_ptr<Recordset> OpenAsRole() {
    database_as_role_ = SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(RoleUri()));
    return database_as_role_->OpenRecordset(u"Expenses");
  }
  std::string Table() {
    return QueryRaw(database_.name(),
                    "SELECT string_agg(\"ExpenseID\" || ':' || \"EmployeeId\" || ':' || "
                    "\"AmountSpent\", ',' ORDER BY \"ExpenseID\") FROM \"Expenses\"");
  }
  static std::function<bool(ExpenseRow&)> Rows(size_t count, const char16_t* employee_of_last) {
    auto given = std::make_shared<size_t>(0);
    return [=](ExpenseRow& row) {
      if (*given == count) return false;
      row.columns[0] = Variant::String(++*given == count ? employee_of_last : u"E1");
      row.columns[2] = Variant::FromCurrency({12345});
      return true;
    };
  }

  TestDatabase database_{Backend::kServer};
  static inline std::atomic<int> n_{0};
  std::string role_;
  std::string schema_;
  std::shared_ptr<Database> database_as_role_;
};

void ExpectNoRights(const Raised& raised, const char* detail) {
  EXPECT_EQ(raised.number, engine_error::kNoRights) << raised.description;
  EXPECT_EQ(raised.description.rfind("You may not change expenses on this server", 0), 0u)
      << raised.description;
  EXPECT_NE(raised.description.find(detail), std::string::npos) << raised.description;
  EXPECT_NE(raised.description.find("nothing was stored"), std::string::npos) << raised.description;
}

TEST_F(RightsTest, ARoleThatMayOnlyReadMovesButChangesNothing) {
  ExecRaw(database_.name(), "GRANT SELECT ON \"Expenses\" TO " + role_);
  const std::string before = Table();
  auto records = OpenAsRole();
  EXPECT_EQ(records->RecordCount(), 5);
  records->MoveLast();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 5);
  records->MoveFirst();

  records->AddNew();
  records->SetCollect(u"EmployeeId", Variant::String(u"E9"));
  ExpectNoRights(RaisedBy([&] { records->Update(); }), "SQLSTATE 42501");
  records->Edit();
  records->SetCollect(u"AmountSpent", Variant::FromCurrency({1}));
  ExpectNoRights(RaisedBy([&] { records->Update(); }), "permission denied");
  ExpectNoRights(RaisedBy([&] { records->Delete(); }), "deleting the row ExpenseID 1");
  // The tools' import too, with enough rows to go in batches.
  ExpectNoRights(RaisedBy([&] { AppendExpenseRows(RoleUri(), Rows(100, u"E1")); }),
                 "SQLSTATE 42501");
  EXPECT_EQ(Table(), before);
  // The recordset reads on after the refusals.
  records->MoveNext();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 2);
}

TEST_F(RightsTest, APolicyShowsAndChangesOnlyTheEmployeesOwnRows) {
  ExecRaw(database_.name(),
          "GRANT SELECT, INSERT, UPDATE, DELETE ON \"Expenses\" TO " + role_ +
              "; ALTER TABLE \"Expenses\" ENABLE ROW LEVEL SECURITY; "
              "CREATE POLICY see_own ON \"Expenses\" FOR SELECT USING (\"EmployeeId\" = 'E1'); "
              "CREATE POLICY add_own ON \"Expenses\" FOR INSERT WITH CHECK (\"EmployeeId\" = "
              "'E1'); "
              "CREATE POLICY change_open ON \"Expenses\" FOR UPDATE USING (\"EmployeeId\" = 'E1' "
              "AND \"ExpenseType\" <> 'LOCKED') WITH CHECK (\"EmployeeId\" = 'E1'); "
              "CREATE POLICY delete_open ON \"Expenses\" FOR DELETE USING (\"EmployeeId\" = 'E1' "
              "AND \"ExpenseType\" <> 'LOCKED')");
  auto records = OpenAsRole();
  EXPECT_EQ(records->RecordCount(), 3);
  std::u16string seen;
  for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
    seen += records->FieldValue(u"ExpenseID").ToString() + u",";
  }
  EXPECT_EQ(seen, u"1,3,5,");
  records->MoveLast();
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 5);

  const std::string before = Table();
  // The new row would be another employee's: the server's check refuses it.
  records->MoveFirst();
  records->Edit();
  records->SetCollect(u"EmployeeId", Variant::String(u"E2"));
  ExpectNoRights(RaisedBy([&] { records->Update(); }), "row-level security");
  records->AddNew();
  records->SetCollect(u"EmployeeId", Variant::String(u"E2"));
  ExpectNoRights(RaisedBy([&] { records->Update(); }), "row-level security");
  // A row the login may read but not change: the UPDATE and DELETE pass over it in silence,
  // which is neither a success nor another program's change.
  records->MoveNext();
  ASSERT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 3);
  records->Edit();
  records->SetCollect(u"AmountSpent", Variant::FromCurrency({1}));
  ExpectNoRights(RaisedBy([&] { records->Update(); }), "row ExpenseID 3");
  ExpectNoRights(RaisedBy([&] { records->Delete(); }), "row ExpenseID 3");
  // The same through the delete that reads the next row in its own statement.
  ExpectNoRights(RaisedBy([&] { records->DeleteAndMoveNext(); }), "row ExpenseID 3");
  EXPECT_EQ(records->FieldValue(u"ExpenseID").ToLong(), 3);
  EXPECT_EQ(Table(), before);

  // What the policy allows goes through.
  records->MoveFirst();
  records->Edit();
  records->SetCollect(u"AmountSpent", Variant::FromCurrency({11111}));
  records->Update();
  records->MoveLast();
  records->Delete();
  EXPECT_EQ(Table(), "1:E1:11111,2:E2:20000,3:E1:30000,4:E2:40000");
  // An import of the employee's own rows is stored (inserted one by one: the server applies no
  // policy to COPY); one row of another's refuses it all.
  size_t failed_row = SIZE_MAX;
  ExpectNoRights(RaisedBy([&] { AppendExpenseRows(RoleUri(), Rows(100, u"E2"), &failed_row); }),
                 "row-level security");
  EXPECT_EQ(failed_row, 99u);
  AppendExpenseRows(RoleUri(), Rows(100, u"E1"));
  EXPECT_EQ(QueryRaw(database_.name(), "SELECT count(*) FROM \"Expenses\""), "104");
}

}  // namespace
}  // namespace database_engine
