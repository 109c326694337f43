// The ledger as a person uses it, on each backend, with real key and mouse events: Ctrl+L, a
// click on a header to sort, the filter bar, Ctrl+F and Ctrl+G, Ctrl+End to the last row, Enter
// and a double-click that bring the panel there with its own commands, and another program's
// rows added, changed and deleted while the desk is open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <vector>

#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/expense_reader.h"
#include "database_engine/sqlite/testing/faulty_file_system.h"
#include "database_engine/testing/test_database.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/ledger_report.h"
#include "expense_desk/ledger_source.h"
#include "expense_desk/ledger_view.h"
#include "expense_desk/panel_mover.h"
#include "expense_desk/record_editor.h"
#include "expense_desk/stale_record_notice.h"
#include "expense_desk/summary_view.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using automation::Variant;
using database_engine::testing::Backend;
using database_engine::testing::TestDatabase;
using testing::RecordingDialogs;

constexpr int kRows = 250;

// Row i (1-based): every tenth a taxi, amounts rising with the id but for the last, which is the
// smallest; one purchase a day from 2024-01-01.
int64_t AmountOf(int i) {
  return i == kRows ? 100 : i * 12500;
}

void FillTable(const std::string& name) {
  int i = 0;
  database_engine::AppendExpenseRows(name, [&](database_engine::ExpenseRow& row) {
    if (i++ == kRows) return false;
    row.expense_id = i;
    const QString description =
        i % 10 == 0 ? QStringLiteral("Taxi ride %1").arg(i) : QStringLiteral("Lunch %1").arg(i);
    row.columns = {Variant::String(QStringLiteral("E%1").arg(100 + i % 7).toStdU16String()),
                   Variant::String(QString::fromUtf8(kExpenseTypes[i % 5]).toStdU16String()),
                   Variant::FromCurrency({AmountOf(i)}),
                   Variant::String(description.toStdU16String()),
                   Variant::Date(45292 + i - 1),  // 2024-01-01 onward
                   Variant::Date(45292 + i)};
    return true;
  });
}

class LedgerTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    FillTable(database_.name());
    const std::string folder =
        testing::FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    DeskOptions options;
    options.database_path = database_.name();
    options.form_path = folder + "/desk.form";
    options.dialogs = &dialogs_;
    desk_ = std::make_unique<ExpenseDesk>(options);
    desk_->resize(1400, 700);
    desk_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk_.get()));
    QApplication::setActiveWindow(desk_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
    QTest::keyClick(desk_.get(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(desk_->ledger_dock()->isVisible());
    ASSERT_TRUE(Settled());
  }
  void TearDown() override {
    desk_.reset();
    testing::DeliverWhatWaits();
  }

  LedgerView& Ledger() { return desk_->ledger(); }
  QTableView* Table() { return Ledger().table(); }
  // Waits (up to ten seconds) until the ledger has answered its newest question.
  bool Settled() {
    return QTest::qWaitFor([&] { return Ledger().model().settled(); }, 10000);
  }
  QString Cell(int row, int column) {
    return Ledger().model().index(row, column).data().toString();
  }
  void ClickHeader(int column) {
    QHeaderView* header = Table()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  // The ledger's status once it shows `text`, or what it shows after ten seconds.
  QString StatusBecomes(const QString& text) {
    (void)QTest::qWaitFor([&] { return Ledger().status_text() == text; }, 10000);
    return Ledger().status_text();
  }
  QString PanelId() { return desk_->record().Text(RecordField::kExpenseId); }

  TestDatabase database_{GetParam()};
  RecordingDialogs dialogs_;
  std::unique_ptr<ExpenseDesk> desk_;
};

int64_t TotalOf(const std::function<bool(int)>& matches) {
  int64_t total = 0;
  for (int i = 1; i <= kRows; ++i)
    if (matches(i)) total += AmountOf(i);
  return total;
}

TEST_P(LedgerTest, ShowsEveryRowSortsByAHeaderClickAndFiltersFromTheBar) {
  EXPECT_EQ(Ledger().status_text(),
            "250 expenses, " + MoneyText({TotalOf([](int) { return true; })}));
  EXPECT_EQ(Ledger().model().rowCount(), kRows);
  EXPECT_EQ(Cell(0, 0), "▶ 1");  // the panel's row, marked
  EXPECT_EQ(Cell(0, 3), "1.25");
  EXPECT_EQ(Cell(0, 5), "2024-01-01");

  ClickHeader(3);  // Amount, ascending: the last row has the smallest
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(0, 0), "250");
  EXPECT_EQ(Cell(1, 0), "▶ 1");
  ClickHeader(3);  // again: descending
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Cell(0, 0), "249");
  EXPECT_EQ(Table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

  // Ctrl+F to the search field, then the text as typed, without regard to case.
  QTest::keyClick(desk_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(Ledger().search_field()->hasFocus());
  QTest::keyClicks(Ledger().search_field(), "TAXI");
  EXPECT_EQ(
      StatusBecomes("25 expenses, " + MoneyText({TotalOf([](int i) { return i % 10 == 0; })})),
      "25 expenses, " + MoneyText({TotalOf([](int i) { return i % 10 == 0; })}));
  EXPECT_EQ(Cell(0, 0), "240");  // still by amount, descending, and 250 is the smallest
  // The type, a purchase-date range and an amount range narrow it further.
  Ledger().type_box()->setCurrentText("TRAVEL");  // ids 5, 10, 15, ...: taxis 10, 20, ...
  QTest::keyClicks(Ledger().from_date_field(), "2024-02-01");   // id 32 on
  QTest::keyClicks(Ledger().until_date_field(), "2024-06-30");  // up to id 182
  QTest::keyClicks(Ledger().most_amount_field(), "200");        // up to id 160
  auto matches = [](int i) { return i % 10 == 0 && i >= 32 && i <= 160; };
  const QString expected =
      QStringLiteral("%1 expenses, %2").arg(13).arg(MoneyText({TotalOf(matches)}));
  EXPECT_EQ(StatusBecomes(expected), expected);
  EXPECT_EQ(Cell(0, 0), "160");
  EXPECT_EQ(Cell(12, 0), "40");
  // A date that does not read is marked and left out.
  QTest::keyClicks(Ledger().from_date_field(), "x");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Ledger().from_date_field()->styleSheet().isEmpty(); }));
  auto without_from = [](int i) { return i % 10 == 0 && i <= 160; };
  const QString wider = QStringLiteral("16 expenses, %1").arg(MoneyText({TotalOf(without_from)}));
  EXPECT_EQ(StatusBecomes(wider), wider);
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_P(LedgerTest, EnterAndADoubleClickBringThePanelToTheRowAndCtrlGFindsOne) {
  // Ctrl+End to the last row; Enter brings the panel there.
  Table()->setFocus();
  QTest::keyClick(Table(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(kRows - 1, 0) == "250"; }, 10000));
  QTest::keyClick(Table(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PanelId() == "250"; }, 10000));
  EXPECT_EQ(testing::SettledStatus(*desk_), "Row 250 of 250");
  EXPECT_EQ(desk_->panel_mover().clicks(), 1);  // Last
  EXPECT_EQ(Ledger().model().marked_id(), 250);

  // A double-click on row 120 (id 120): from 250, 130 clicks on Prev, fewer than from First.
  Table()->scrollTo(Ledger().model().index(119, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(119, 0) == "120"; }, 10000));
  const QRect cell = Table()->visualRect(Ledger().model().index(119, 1));
  // A double-click is a press and release, then the second press.
  QTest::mousePress(Table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseRelease(Table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return PanelId() == "120"; }, 10000))
      << PanelId().toStdString() << " " << cell.y() << " " << Table()->currentIndex().row()
      << " clicks " << desk_->panel_mover().clicks();
  EXPECT_EQ(desk_->panel_mover().clicks(), 120);  // First and 119 Nexts, fewer than 130 Prevs
  EXPECT_EQ(desk_->record().Text(RecordField::kDescription), "Taxi ride 120");
  EXPECT_EQ(testing::SettledStatus(*desk_), "Row 120 of 250");

  // Ctrl+G, an id, Enter: the row is selected.
  QTest::keyClick(desk_.get(), Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(Ledger().go_to_field()->hasFocus());
  QTest::keyClicks(Ledger().go_to_field(), "42");
  QTest::keyClick(Ledger().go_to_field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Table()->currentIndex().row() == 41; }, 10000));
  EXPECT_TRUE(Table()->hasFocus());
  QTest::keyClick(Table(), Qt::Key_Enter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PanelId() == "42"; }, 10000));
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_P(LedgerTest, AnotherProgramsChangesShowWithoutAnything) {
  ASSERT_EQ(Cell(1, 4), "Lunch 2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->summary().busy(); }, 10000));
  // The last rows in view: the rows added below them show up there.
  Table()->scrollToBottom();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(kRows - 1, 0) == "250"; }, 10000));
  database_engine::testing::ExecRaw(
      database_.name(),
      "INSERT INTO \"Expenses\" (\"EmployeeId\", \"ExpenseType\", \"AmountSpent\", "
      "\"Description\") VALUES ('E900', 'MEALS', 5000000, 'Added elsewhere'), "
      "('E901', 'AUTO', 5000000, 'Added too')");
  database_engine::testing::ExecRaw(
      database_.name(),
      "UPDATE \"Expenses\" SET \"Description\" = 'Changed elsewhere' WHERE \"ExpenseID\" = 2");
  database_engine::testing::ExecRaw(database_.name(),
                                    "DELETE FROM \"Expenses\" WHERE \"ExpenseID\" = 3");
  const int64_t total = TotalOf([](int i) { return i != 3; }) + 2 * 5000000;
  const QString expected = "251 expenses, " + MoneyText({total});
  EXPECT_EQ(StatusBecomes(expected), expected);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(kRows, 4) == "Added too"; }, 10000))
      << Cell(kRows, 0).toStdString();
  Table()->scrollToTop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(1, 4) == "Changed elsewhere"; }, 10000));
  EXPECT_EQ(Cell(2, 0), "4");
  // The status line's count and the summary follow too.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return testing::SettledStatus(*desk_) == "Row 1 of 251"; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return !desk_->summary().busy() && desk_->summary().totals() &&
               desk_->summary().totals()->all.amount.ten_thousandths == total;
      },
      10000));
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_P(LedgerTest, AChangeElsewhereToThePanelsRowIsToldAboveTheRecordAndShowReadsIt) {
  StaleRecordNotice& notice = desk_->stale_notice();
  ASSERT_EQ(PanelId(), "1");
  database_engine::testing::ExecRaw(
      database_.name(),
      "UPDATE \"Expenses\" SET \"Description\" = 'Changed elsewhere' WHERE \"ExpenseID\" = 1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isVisible(); }, 10000));
  EXPECT_EQ(notice.text(), "Expense 1 was changed by someone else \u2014 Show the new values");
  EXPECT_EQ(desk_->record().Text(RecordField::kDescription), "Lunch 1");  // not yet
  QTest::mouseClick(notice.show_button(), Qt::LeftButton);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_EQ(desk_->record().Text(RecordField::kDescription), "Changed elsewhere");
  EXPECT_EQ(PanelId(), "1");

  // Deleted: Show moves on to the next row.
  database_engine::testing::ExecRaw(database_.name(),
                                    "DELETE FROM \"Expenses\" WHERE \"ExpenseID\" = 1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice.isVisible(); }, 10000));
  EXPECT_EQ(notice.text(), "Expense 1 was deleted by someone else \u2014 Show the next one");
  QTest::mouseClick(notice.show_button(), Qt::LeftButton);
  EXPECT_EQ(PanelId(), "2");

  // With typed changes the line stays away: saving settles it.
  desk_->record().SetText(RecordField::kDescription, QStringLiteral("Typed here"));
  ASSERT_TRUE(desk_->record().modified());
  database_engine::testing::ExecRaw(
      database_.name(),
      "UPDATE \"Expenses\" SET \"Description\" = 'Again elsewhere' WHERE \"ExpenseID\" = 2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(0, 4) == "Again elsewhere"; }, 10000));
  QTest::qWait(100);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_TRUE(dialogs_.errors.empty());
}

// A long move shows how far it has come, and Cancel leaves the panel where it came to, shown
// as after any move.
TEST(LedgerMoveTest, ALongMoveShowsItsProgressAndCancelStopsItWhereItCame) {
  constexpr int kManyRows = 6000;
  const std::string folder = testing::FreshFolder("LedgerMoveCancel");
  const std::string path = folder + "/expenses.db";
  database_engine::CreateExpenseDatabase(path);
  int i = 0;
  database_engine::AppendExpenseRows(path, [&](database_engine::ExpenseRow& row) {
    if (i++ == kManyRows) return false;
    row.expense_id.reset();
    row.columns = {Variant::String(u"E1"),         Variant::String(u"MEALS"),
                   Variant::FromCurrency({10000}), Variant::String(u"Lunch"),
                   Variant::Date(45292),           Variant::Date(45293)};
    return true;
  });
  RecordingDialogs dialogs;
  DeskOptions options;
  options.database_path = path;
  options.form_path = folder + "/desk.form";
  options.dialogs = &dialogs;
  auto desk = std::make_unique<ExpenseDesk>(options);
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  ASSERT_EQ(testing::SettledStatus(*desk), "Row 1 of 6,000");
  PanelMover& mover = desk->panel_mover();
  mover.set_timing(/*slice_ms=*/1, /*progress_after_ms=*/0);
  mover.MoveTo(kManyRows / 2);  // 2,999 clicks on Next: the fewest from either end or row 1
  // One pass of the event loop at a time (a slice each), until the line shows: the move is
  // then still under way.
  for (int pass = 0; !mover.isVisible() && pass < 10000; ++pass) {
    QCoreApplication::processEvents();
    QTest::qSleep(1);
  }
  ASSERT_TRUE(mover.isVisible());
  ASSERT_TRUE(mover.moving());
  QTest::mouseClick(mover.cancel_button(), Qt::LeftButton);
  EXPECT_FALSE(mover.moving());
  EXPECT_FALSE(mover.isVisible());
  const int reached = desk->record().Text(RecordField::kExpenseId).toInt();
  EXPECT_GT(reached, 1);
  EXPECT_LT(reached, kManyRows / 2);
  EXPECT_EQ(desk->form().PanelRowId(), reached);
  EXPECT_EQ(desk->ledger().model().marked_id(), reached);
  EXPECT_EQ(testing::SettledStatus(*desk), QStringLiteral("Row %1 of 6,000").arg(reached));
  EXPECT_TRUE(dialogs.errors.empty());
  desk.reset();
  testing::DeliverWhatWaits();
}

// What an external program printed, run with a bound on its time.
QString RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString()
                  << " failed: " << process.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_P(LedgerTest, ExportsTheRowsInViewAsCsvAndAsAPdfReportWithTheEnginesTotals) {
  QTest::keyClick(desk_.get(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(Ledger().search_field(), "taxi");
  ClickHeader(3);
  ClickHeader(3);  // by amount, descending
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Ledger().status_text().startsWith("25 expenses"); }, 10000));
  ASSERT_TRUE(Settled());
  const std::string folder = testing::FreshFolder("ledger-export");

  // The CSV that expensedb export writes, of the rows in view and in their order.
  const std::string csv = folder + "/taxis.csv";
  ASSERT_TRUE(desk_->ExportLedger(csv));
  EXPECT_FALSE(desk_->ExportLedgerPdf(folder + "/not-yet.pdf"));  // one export at a time
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 30000));
  EXPECT_THAT(desk_->statusBar()->currentMessage().toStdString(),
              ::testing::StartsWith("25 expenses written to"));
  QFile file(QString::fromStdString(csv));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 26);
  EXPECT_EQ(lines[0],
            "ExpenseID,EmployeeId,ExpenseType,AmountSpent,Description,DatePurchased,DateSubmitted");
  EXPECT_EQ(lines[1],
            "240,E102,TRAVEL,300.00,Taxi ride 240,2024-08-27 00:00:00,2024-08-28 00:00:00");
  EXPECT_EQ(lines[25],
            "250,E105,TRAVEL,0.01,Taxi ride 250,2024-09-06 00:00:00,2024-09-07 00:00:00");

  // The report: its pages drawn to pictures, and its text holds the engine's totals.
  const std::string pdf = folder + "/taxis.pdf";
  ASSERT_TRUE(desk_->ExportLedgerPdf(pdf));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 30000));
  const auto totals =
      database_engine::ExpenseReader::Open(database_.name())->Grouped(Ledger().model().filter());
  const QString text = RunProgram("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
  EXPECT_TRUE(text.contains("Text contains “taxi”")) << text.toStdString();
  EXPECT_TRUE(text.contains("25 expenses, " + MoneyText(totals.all.amount) + " in all"));
  for (const auto& [type, total] : totals.by_type)
    EXPECT_TRUE(text.contains(MoneyText(total.amount))) << MoneyText(total.amount).toStdString();
  for (const auto& [month, total] : totals.by_month)
    EXPECT_TRUE(text.contains(MoneyText(total.amount))) << month;
  EXPECT_TRUE(text.contains("Taxi ride 240"));
  RunProgram("pdftoppm", {"-png", "-r", "30", QString::fromStdString(pdf),
                          QString::fromStdString(folder + "/page")});
  const QStringList pictures =
      QDir(QString::fromStdString(folder)).entryList({"page*.png"}, QDir::Files);
  // A page of totals and charts, then the 25 rows on one more.
  EXPECT_EQ(pictures.size(), 2);
  EXPECT_TRUE(text.contains("Page 2 of 2"));
  EXPECT_TRUE(dialogs_.errors.empty());

  // A folder that is not there: the error is shown, nothing is written.
  const std::string nowhere = folder + "/no-such-folder/taxis.csv";
  ASSERT_TRUE(desk_->ExportLedger(nowhere));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 30000));
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_TRUE(dialogs_.errors[0].context.startsWith("The ledger could not be written to " +
                                                    QString::fromStdString(nowhere)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(nowhere)));
}

// An export reads the rows in several reads when they are many: each read goes on after the
// last row of the one before, in the view's order (here by description, many rows alike, so
// the ties go by ID), and no row is left out or written twice.
TEST(LedgerExportOnFile, ManyRowsInAnotherOrderAreEachWrittenOnceInThatOrder) {
  TestDatabase database(Backend::kFile);
  constexpr int kMany = 40000;
  int i = 0;
  database_engine::AppendExpenseRows(database.name(), [&](database_engine::ExpenseRow& row) {
    if (i++ == kMany) return false;
    row.expense_id = i;
    row.columns = {Variant::String(u"E1"),
                   Variant::String(u"MEALS"),
                   Variant::FromCurrency({i * 100}),
                   Variant::String(QStringLiteral("Meal %1").arg(i % 97).toStdU16String()),
                   Variant::Null(),
                   Variant::Null()};
    return true;
  });
  const std::string csv = testing::FreshFolder("ledger-export-many") + "/meals.csv";
  const database_engine::ExpenseOrder by_description{4, false};
  EXPECT_EQ(ExportLedgerCsv(database.name(), {}, by_description, csv), kMany);
  QFile file(QString::fromStdString(csv));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines =
      QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kMany + 1);
  std::vector<bool> seen(kMany + 1, false);
  QString last_description;
  int last_id = 0;
  for (int line = 1; line < lines.size(); ++line) {
    const QStringList fields = lines[line].split(QLatin1Char(','));
    ASSERT_EQ(fields.size(), 7) << lines[line].toStdString();
    const int id = fields[0].toInt();
    ASSERT_TRUE(id >= 1 && id <= kMany && !seen[id]) << "line " << line << ": " << id;
    seen[id] = true;
    const QString& description = fields[4];
    ASSERT_TRUE(description > last_description || (description == last_description && id > last_id))
        << "line " << line << ": " << lines[line].toStdString();
    last_description = description;
    last_id = id;
  }
}

// The window's thread is about to write (the panel's New, Update or Delete): the read running
// on the file stops, lets the write go first and runs again after it, its answer told once and
// no error. The read is held at the file's lock by another program until the write is asked.
TEST(LedgerSourceOnFile, AReadYieldsToTheWindowsWriteAndRunsAgainAfterIt) {
  TestDatabase database(Backend::kFile);
  FillTable(database.name());
  database_engine::testing::FaultyFileSystem file_system;  // under the reader's connection
  LedgerSource source;
  source.Open(database.name());
  std::atomic<int> runs{0};
  int answers = 0, failures = 0;
  database_engine::MatchTotal answer;
  auto ask = [&] {
    source.Ask(
        source.generation(),
        [&](database_engine::ExpenseReader& reader) {
          ++runs;
          const database_engine::MatchTotal total = reader.Total({});
          source.Deliver([&, total] {
            ++answers;
            answer = total;
          });
        },
        [&](const automation::ComError&) { ++failures; });
  };
  ask();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, 10000));

  auto other = std::make_unique<database_engine::testing::OpenTransaction>(
      database.name(), "", /*lock_out_readers=*/true);
  // Every lock call counted (none refused): the reader's tries at the file's lock.
  file_system.Arm({database_engine::testing::FaultyFileSystem::Call::kLock, SQLITE_OK});
  ask();
  ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 2 && file_system.calls() >= 3; }, 10000));
  source.YieldToAWrite();
  other.reset();  // the lock goes: the read sees that it was stopped
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, 10000));
  EXPECT_EQ(source.jobs_yielded(), 1);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(answer.count, kRows);
  EXPECT_EQ(failures, 0);
  file_system.Heal();
  source.Open(std::string());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !source.busy(); }, 10000));
}

// On a server: there another program's lock on the table holds the ledger's question at the
// server, where the cancel of a newer keystroke reaches it. (A file's reader waits for a lock
// inside SQLite, which an interrupt ends only once the lock is granted.)
class LedgerOnServerTest : public LedgerTest {
 protected:
  // The ledger's questions wait for a lock far longer than the test runs, so that one that ends
  // has been stopped, not timed out.
  void SetUp() override {
    database_engine::SetLockWait(std::chrono::minutes(2));
    LedgerTest::SetUp();
  }
  void TearDown() override {
    LedgerTest::TearDown();
    database_engine::SetLockWait(lock_wait_);
  }
  const std::chrono::milliseconds lock_wait_ = database_engine::LockWait();
};

TEST_P(LedgerOnServerTest, AQuestionThatWaitsShowsSearchingAndTheNextKeystrokeStopsIt) {
  const LedgerSource& source = Ledger().source();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !source.busy(); }, 10000));
  const int stopped_before = source.jobs_stopped();
  ASSERT_FALSE(Ledger().progress()->isVisible());
  // The ledger's questions that wait at the server for the table's lock: its pages (only they
  // skip by OFFSET), its count and total, and a row's place. The status line's count and row
  // and the summary's grouped totals, asked now and then, may wait there too.
  auto waiting = [&] {
    return database_engine::testing::QueryRaw(
        database_.name(),
        "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE "
        "l.relation = '\"Expenses\"'::regclass AND NOT l.granted AND (a.query LIKE '%OFFSET%' "
        "OR a.query LIKE 'SELECT (SELECT count(*)%' OR (a.query LIKE 'SELECT count(*), "
        "COALESCE(sum(%' AND a.query NOT LIKE '%GROUP BY%'))");
  };
  // What each session of the server is at, for a failure's message.
  auto activity = [&] {
    return database_engine::testing::QueryRaw(
        database_.name(),
        "SELECT string_agg(a.pid || ' ' || coalesce(a.wait_event_type, '-') || ' ' || a.state || "
        "' ' || left(a.query, 200), E'\\n') FROM pg_stat_activity a WHERE a.datname = "
        "current_database()");
  };
  {
    database_engine::testing::OpenTransaction other(database_.name(), "",
                                                    /*lock_out_readers=*/true);
    QTest::keyClick(desk_.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(Ledger().search_field(), "taxi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ledger().progress()->isVisible(); }, 10000));
    EXPECT_EQ(Ledger().progress()->format(), "Searching…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting() == "1"; }, 10000)) << activity();
    // The question for "taxi" is given up while the lock still holds it: stopped at the server,
    // not left to run out after the lock is gone.
    QTest::keyClicks(Ledger().search_field(), " ride 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.jobs_stopped() > stopped_before; }, 10000))
        << activity();
    EXPECT_TRUE(Ledger().progress()->isVisible());
    other.End(/*commit=*/false);
  }
  // Only the newest question is answered: "Taxi ride 10" and 100 to 190.
  auto matches = [](int i) { return i % 10 == 0 && (i == 10 || (i >= 100 && i <= 190)); };
  const QString expected = "11 expenses, " + MoneyText({TotalOf(matches)});
  EXPECT_EQ(StatusBecomes(expected), expected);
  EXPECT_EQ(Cell(0, 4), "Taxi ride 10");
  EXPECT_FALSE(Ledger().progress()->isVisible());
  EXPECT_EQ(source.jobs_stopped(), stopped_before + 1);
  EXPECT_TRUE(dialogs_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Server, LedgerOnServerTest, ::testing::Values(Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return database_engine::testing::BackendName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(EachBackend, LedgerTest,
                         ::testing::Values(Backend::kFile, Backend::kServer),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return database_engine::testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace container
