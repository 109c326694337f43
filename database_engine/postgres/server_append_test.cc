// Appending rows to a server table: the rows go in batches by COPY, and a batch the server
// refuses is replayed row by row, so each failure still names its row exactly and stores
// nothing; texts that the copy format must escape arrive unchanged; ids given move the sequence.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/error.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Variant;
using testing::Backend;
using testing::QueryRaw;
using testing::RaisedBy;
using testing::TestDatabase;

// Beyond the rows held before a copy starts and beyond the first copied batch, so that the row
// blamed sits deep inside a later batch.
constexpr size_t kRows = 3000;
constexpr size_t kFailing = 2100;

ExpenseRow PlainRow(size_t index, std::optional<int64_t> id) {
  ExpenseRow row;
  row.expense_id = id;
  row.columns[0] = Variant::String(u"E" + automation::Utf16FromUtf8(std::to_string(index % 97)));
  row.columns[1] = Variant::String(u"MEALS");
  row.columns[2] = Variant::FromCurrency({static_cast<int64_t>(10000 + index)});
  row.columns[3] = Variant::String(u"row " + automation::Utf16FromUtf8(std::to_string(index)));
  row.columns[4] = Variant::Date(45000.5);
  row.columns[5] = Variant::Null();
  return row;
}

// `count` rows from `make`, as AppendExpenseRows asks for them.
std::function<bool(ExpenseRow&)> Rows(size_t count, const std::function<ExpenseRow(size_t)>& make) {
  auto given = std::make_shared<size_t>(0);
  return [=](ExpenseRow& row) {
    if (*given == count) return false;
    row = make((*given)++);
    return true;
  };
}

std::string Count(const TestDatabase& database) {
  return QueryRaw(database.name(), "SELECT count(*) FROM \"Expenses\"");
}

struct FailureCase {
  const char* what;
  const char* setup;  // SQL run on the table first
  std::function<ExpenseRow(size_t)> row;
  int number;
  const char* named;  // a text the description holds
};

TEST(ServerAppendTest, AFailureDeepInABatchNamesItsRowAndStoresNothing) {
  const auto with_id = [](size_t i) { return PlainRow(i, 10 + static_cast<int64_t>(i)); };
  const std::vector<FailureCase> cases = {
      {"an id the table holds", "INSERT INTO \"Expenses\" (\"ExpenseID\") VALUES (2110)", with_id,
       engine_error::kDuplicateId, "ExpenseID 2110"},
      {"an id given twice", "",
       [&](size_t i) { return i == kFailing ? PlainRow(i, 15) : with_id(i); },
       engine_error::kDuplicateId, "ExpenseID 15"},
      {"a constraint of the table",
       "ALTER TABLE \"Expenses\" ADD CONSTRAINT no_777 CHECK (\"AmountSpent\" <> 777)",
       [](size_t i) {
         ExpenseRow row = PlainRow(i, std::nullopt);
         if (i == kFailing) row.columns[2] = Variant::FromCurrency({777});
         return row;
       },
       engine_error::kChangeRefused, "no_777"},
      {"a trigger that drops the row",
       "CREATE FUNCTION drop_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "IF NEW.\"Description\" = 'drop me' THEN RETURN NULL; END IF; RETURN NEW; END $$; "
       "CREATE TRIGGER drop_marked BEFORE INSERT ON \"Expenses\" FOR EACH ROW "
       "EXECUTE FUNCTION drop_marked()",
       [](size_t i) {
         ExpenseRow row = PlainRow(i, std::nullopt);
         if (i == kFailing) row.columns[3] = Variant::String(u"drop me");
         return row;
       },
       engine_error::kChangeRefused, "adding a row"},
      {"a text holding U+0000", "",
       [&](size_t i) {
         ExpenseRow row = with_id(i);
         if (i == kFailing) row.columns[3] = Variant::String(std::u16string(u"a\0b", 3));
         return row;
       },
       engine_error::kValueNotStorable, "'Description'"},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.what);
    TestDatabase database(Backend::kServer);
    if (*failure.setup) testing::ExecRaw(database.name(), failure.setup);
    const std::string before = Count(database);
    size_t failed_row = SIZE_MAX;
    const testing::Raised raised = RaisedBy(
        [&] { AppendExpenseRows(database.name(), Rows(kRows, failure.row), &failed_row); });
    EXPECT_EQ(raised.number, failure.number) << raised.description;
    EXPECT_NE(raised.description.find(failure.named), std::string::npos) << raised.description;
    EXPECT_EQ(failed_row, kFailing);
    EXPECT_EQ(Count(database), before);
    if (failure.row(0).expense_id) {
      // The ids given did not move the sequence either: the next row gets the first id.
      AppendExpenseRows(database.name(),
                        Rows(1, [](size_t i) { return PlainRow(i, std::nullopt); }));
      EXPECT_EQ(QueryRaw(database.name(),
                         "SELECT \"ExpenseID\" FROM \"Expenses\" WHERE "
                         "\"Description\" = 'row 0'"),
                "1");
    }
  }
}

struct InsertRulesCase {
  const char* what;
  const char* setup;   // SQL run on the table first
  int number;          // 0: the append succeeds
  const char* stored;  // a query whose answer, with `rows` in place of %, must hold afterwards
  const char* expected;
};

// Where COPY would store other than the same rows inserted one by one (a rule, a statement
// trigger), a long append gives exactly what a short one does, which is
// always one by one.
TEST(ServerAppendTest, ALongAppendKeepsTheRulesAndStatementTriggersOfAOneByOneAppend) {
  const std::vector<InsertRulesCase> cases = {
      {"a rule that does nothing instead",
       "CREATE RULE nothing AS ON INSERT TO \"Expenses\" DO INSTEAD NOTHING",
       engine_error::kStoreFailure, "SELECT count(*) FROM \"Expenses\"", "0"},
      {"a rule that rewrites the row into another table",
       "CREATE TABLE kept (LIKE \"Expenses\"); "
       "CREATE RULE redirect AS ON INSERT TO \"Expenses\" DO INSTEAD INSERT INTO kept VALUES "
       "(NEW.\"ExpenseID\", NEW.\"EmployeeId\", NEW.\"ExpenseType\", NEW.\"AmountSpent\", "
       "upper(NEW.\"Description\"), NEW.\"DatePurchased\", NEW.\"DateSubmitted\") "
       "RETURNING kept.*",
       0,
       "SELECT (SELECT count(*) FROM \"Expenses\") || ' ' || count(*) || ' ' || "
       "bool_and(\"Description\" LIKE 'ROW %') FROM kept",
       "0 % true"},
      {"a rule that also writes elsewhere",
       "CREATE TABLE audit (description text); "
       "CREATE RULE also AS ON INSERT TO \"Expenses\" DO ALSO INSERT INTO audit "
       "VALUES (NEW.\"Description\")",
       0, "SELECT (SELECT count(*) FROM \"Expenses\") || ' ' || count(*) FROM audit", "% %"},
      {"a statement-level trigger",
       "CREATE TABLE audit (at timestamptz); "
       "CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "INSERT INTO audit VALUES (now()); RETURN NULL; END $$; "
       "CREATE TRIGGER note AFTER INSERT ON \"Expenses\" FOR EACH STATEMENT "
       "EXECUTE FUNCTION note()",
       0, "SELECT (SELECT count(*) FROM \"Expenses\") || ' ' || count(*) FROM audit", "% %"},
  };
  for (const InsertRulesCase& c : cases) {
    // 10 rows are inserted one by one, 100 would go by COPY.
    for (const size_t rows : {size_t{10}, size_t{100}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(rows) + " rows");
      TestDatabase database(Backend::kServer);
      testing::ExecRaw(database.name(), c.setup);
      const testing::Raised raised = RaisedBy([&] {
        AppendExpenseRows(database.name(),
                          Rows(rows, [](size_t i) { return PlainRow(i, std::nullopt); }));
      });
      EXPECT_EQ(raised.number, c.number) << raised.description;
      std::string expected = c.expected;
      for (size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%'))
        expected.replace(at, 1, std::to_string(rows));
      EXPECT_EQ(QueryRaw(database.name(), c.stored), expected);
    }
  }
}

TEST(ServerAppendTest, TextsTheCopyFormatEscapesArriveUnchanged) {
  TestDatabase database(Backend::kServer);
  const std::vector<std::u16string> texts = {
      u"tab\there", u"line\nfeed", u"carriage\rreturn",      u"back\\slash", u"\\N", u"\\.", u"\\",
      u"",          u"end\\",      u"\u00e9\u20ac\U0001F600"};
  AppendExpenseRows(database.name(), Rows(kRows, [&](size_t i) {
                      ExpenseRow row = PlainRow(i, std::nullopt);
                      row.columns[3] = Variant::String(texts[i % texts.size()]);
                      if (i % 7 == 0) row.columns[0] = Variant::Null();
                      return row;
                    }));
  size_t seen = 0;
  ForEachExpenseRow(database.name(), [&](const ExpenseRow& row) {
    ASSERT_EQ(row.columns[3].ToString(), texts[seen % texts.size()]) << "row " << seen;
    EXPECT_EQ(row.columns[0].IsNull(), seen % 7 == 0) << "row " << seen;
    EXPECT_EQ(row.columns[5].IsNull(), true);
    ++seen;
  });
  EXPECT_EQ(seen, kRows);
}

TEST(ServerAppendTest, RowsWithAndWithoutIdsMixedAreAllStoredAndTheSequenceMovesPast) {
  TestDatabase database(Backend::kServer);
  // Runs of each kind, long and short, so that some go by copy and some one by one.
  const auto row = [](size_t i) {
    const bool given = (i / 700) % 2 == 1 || (i > 2500 && i % 3 == 0);
    return PlainRow(
        i, given ? std::optional<int64_t>(100000 + static_cast<int64_t>(i)) : std::nullopt);
  };
  AppendExpenseRows(database.name(), Rows(kRows, row));
  EXPECT_EQ(Count(database), std::to_string(kRows));
  // Each row kept the id it was given, or got one from the sequence, below them, in order.
  std::map<int64_t, std::u16string> stored;
  ForEachExpenseRow(database.name(), [&](const ExpenseRow& row) {
    stored[*row.expense_id] = row.columns[3].ToString();
  });
  int64_t next_from_sequence = 1, largest = 0;
  for (size_t i = 0; i < kRows; ++i) {
    const std::optional<int64_t> id = row(i).expense_id;
    if (id) largest = *id;
    EXPECT_EQ(stored[id.value_or(next_from_sequence)], row(i).columns[3].ToString()) << i;
    if (!id) ++next_from_sequence;
  }
  AppendExpenseRows(database.name(), Rows(1, [](size_t i) { return PlainRow(i, std::nullopt); }));
  EXPECT_EQ(QueryRaw(database.name(), "SELECT max(\"ExpenseID\") FROM \"Expenses\""),
            std::to_string(largest + 1));
}

TEST(ServerAppendTest, AnIdBeyondALongOnABigintTableIsRefusedAndStoresNothing) {
  TestDatabase database(Backend::kServer);
  const std::string& name = database.name();
  testing::ExecRaw(name, "ALTER TABLE \"Expenses\" ALTER COLUMN \"ExpenseID\" TYPE bigint");
  // Another program's row beyond a Long makes every copied batch go again row by row: slower,
  // still right.
  testing::ExecRaw(name, "INSERT INTO \"Expenses\" (\"ExpenseID\") VALUES (3000000000)");
  const auto row = [](size_t i) { return PlainRow(i, std::nullopt); };
  AppendExpenseRows(name, Rows(kRows, row));
  EXPECT_EQ(Count(database), std::to_string(kRows + 1));

  // The sequence a few ids short of the end.
  testing::ExecRaw(name, "SELECT setval(pg_get_serial_sequence('\"Expenses\"', 'ExpenseID'), " +
                             std::to_string(2147483647 - 100) + ")");
  size_t failed_row = SIZE_MAX;
  EXPECT_EQ(RaisedBy([&] { AppendExpenseRows(name, Rows(kRows, row), &failed_row); }).number,
            engine_error::kNoMoreIds);
  EXPECT_NE(failed_row, SIZE_MAX);
  EXPECT_EQ(Count(database), std::to_string(kRows + 1));
}

TEST(ServerAppendTest, AnAppendStoppedByItsCallerStoresNothing) {
  TestDatabase database(Backend::kServer);
  // The rows stop coming in the middle of an open copy.
  auto rows = Rows(kRows, [](size_t i) {
    if (i == kFailing) throw std::runtime_error("stopped");
    return PlainRow(i, std::nullopt);
  });
  EXPECT_THROW(AppendExpenseRows(database.name(), rows), std::runtime_error);
  EXPECT_EQ(Count(database), "0");
  AppendExpenseRows(database.name(),
                    Rows(kRows, [](size_t i) { return PlainRow(i, std::nullopt); }));
  EXPECT_EQ(Count(database), std::to_string(kRows));
}

}  // namespace
}  // namespace database_engine
