// The expense desk as a person uses it, on the real components and a real database file:
// clicks and access keys, the fields, refusals, deletes, errors that leave a click, the layout
// at the design size, saving and reopening forms, and the reminder.
#include "expense_desk/expense_desk.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDockWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "automation/date_time.h"
#include "automation/host/client.h"
#include "automation/utf8.h"
#include "container/form_canvas.h"
#include "container/hosted_control.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/faulty_file_system.h"
#include "database_engine/sqlite/testing/raw_database.h"
#include "database_engine/testing/tcp_relay.h"
#include "database_engine/testing/test_database.h"
#include "expense_desk/date_field.h"
#include "expense_desk/ledger_view.h"
#include "expense_desk/summary_view.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using automation::Variant;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingDialogs;
using ::testing::StartsWith;

enum Field { kId, kEmployee, kType, kAmount, kDescription, kPurchased, kSubmitted };

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table as the engine sees it, read without the desk.
struct StoredRow {
  int32_t id;
  std::u16string employee, type, description;
  int64_t amount;
  automation::DATE purchased;
};
std::vector<StoredRow> StoredRows(const std::string& path) {
  auto database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(path));
  auto rows = database->OpenRecordset(u"Expenses");
  std::vector<StoredRow> result;
  if (!(rows->Bof() && rows->Eof())) {
    for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext())
      result.push_back(
          {rows->FieldValue(u"ExpenseID").ToLong(), rows->FieldValue(u"EmployeeId").ToString(),
           rows->FieldValue(u"ExpenseType").ToString(), rows->FieldValue(u"Description").ToString(),
           rows->FieldValue(u"AmountSpent").ToCurrency().ten_thousandths,
           rows->FieldValue(u"DatePurchased").ToDate()});
  }
  rows->Close();
  database->Close();
  return result;
}

// Copies every row of the table at `from` (the sample, say) into the table at `to`, ids kept.
void CopyRows(const std::string& from, const std::string& to) {
  std::vector<database_engine::ExpenseRow> rows;
  database_engine::ForEachExpenseRow(
      from, [&](const database_engine::ExpenseRow& row) { rows.push_back(row); });
  size_t next = 0;
  database_engine::AppendExpenseRows(to, [&](database_engine::ExpenseRow& row) {
    if (next == rows.size()) return false;
    row = rows[next++];
    return true;
  });
}

// Adds `count` rows at the end of the table at `path`, as another program would: the desk hears
// nothing of them.
void AddRowsAsAnotherProgram(const std::string& path, int count) {
  int added = 0;
  database_engine::AppendExpenseRows(path, [&](database_engine::ExpenseRow& row) {
    if (added++ == count) return false;
    row.expense_id.reset();
    row.columns = {Variant::String(u"E9"),         Variant::String(u"MEALS"),
                   Variant::FromCurrency({10000}), Variant::String(u"Added elsewhere"),
                   Variant::Date(45000),           Variant::Date(45000)};
    return true;
  });
}

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    database_ = folder_ + "/expenses.db";
    form_ = folder_ + "/desk.form";
  }
  void TearDown() override {
    desk_.reset();
    testing::DeliverWhatWaits();
  }

  void Open(double dpi = 0) {
    DeskOptions options;
    options.database_path = database_;
    options.form_path = form_;
    options.dialogs = &dialogs_;
    options.clock = &clock_;
    options.dots_per_inch = dpi;
    options.choose_printer = choose_printer_;
    desk_ = std::make_unique<ExpenseDesk>(options);
    desk_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk_.get()));
  }

  HostedControl* Expense() { return desk_->canvas().FindByProgId("Spendpanel.ctlExpenseDetail"); }
  QLineEdit* AddressBox(const char16_t* name) {
    HostedControl* address = desk_->canvas().FindByProgId("Echoframe.ctlAddress");
    HostedWidget* widget = address ? address->FindWidget(name) : nullptr;
    return widget ? qobject_cast<QLineEdit*>(widget->widget()) : nullptr;
  }
  // Typed by the person: the address panel hears no property put and sends no notice.
  void TypeAddress(const char16_t* name, const QString& text) {
    QLineEdit* box = AddressBox(name);
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, text);
  }
  bool TitleMarked() {
    QCoreApplication::processEvents();  // the mark follows once the event is done
    return desk_->windowTitle().startsWith('*');
  }
  QPushButton* Button(const char16_t* name) {
    HostedWidget* widget = Expense()->FindWidget(name);
    return widget ? qobject_cast<QPushButton*>(widget->widget()) : nullptr;
  }
  QString FieldText(Field field) { return desk_->record().Text(static_cast<RecordField>(field)); }
  void Type(Field field, const QString& text) {
    desk_->record().SetText(static_cast<RecordField>(field), text);
  }
  // The status line once the row counter has answered what it was asked.
  QString Status() { return testing::SettledStatus(*desk_); }
  void PressAccessKey(Qt::Key key) {
    QApplication::setActiveWindow(desk_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
    QTest::keyClick(desk_->windowHandle(), key, Qt::AltModifier);
    // The button shows itself pressed, then clicks.
    QTest::qWait(250);
  }

  std::string folder_, database_, form_;
  RecordingDialogs dialogs_;
  testing::SettableClock clock_;
  std::function<bool(QPrinter&)> choose_printer_;  // answers the print dialog
  std::unique_ptr<ExpenseDesk> desk_;
};

TEST_F(DeskTest, StartsOnTheSampleDatabaseWithTheFirstRowShown) {
  Open();
  EXPECT_TRUE(std::filesystem::exists(database_));
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  EXPECT_THAT(desk_->windowTitle().toStdString(), HasSubstr(database_));
  EXPECT_EQ(FieldText(kId), "1");
  EXPECT_EQ(FieldText(kEmployee), "E1001");
  EXPECT_EQ(FieldText(kType), "TRAVEL");
  EXPECT_EQ(FieldText(kAmount), "412.80");
  EXPECT_EQ(Status(), "Row 1 of 5");
  EXPECT_FALSE(desk_->windowIcon().pixmap(32).isNull());
  EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].context.toStdString();
}

TEST_F(DeskTest, ADatabaseThatFailsToOpenKeepsTheDeskOnTheOneItHad) {
  Open();
  ASSERT_EQ(Status(), "Row 1 of 5");
  const std::string not_a_database = folder_ + "/notes.db";
  std::ofstream(not_a_database) << "plain text, no table";
  for (const std::string& bad : {folder_ + "/missing.db", not_a_database}) {
    dialogs_.errors.clear();
    EXPECT_FALSE(desk_->OpenDatabase(bad));
    ASSERT_EQ(dialogs_.errors.size(), 1u) << bad;  // one fault, one dialog
    EXPECT_THAT(
        dialogs_.errors[0].context.toStdString(),
        HasSubstr("The database " + bad + " could not be opened; the desk stays on " + database_));
    EXPECT_EQ(desk_->database_path(), database_);
    EXPECT_THAT(desk_->windowTitle().toStdString(), HasSubstr(database_));
    EXPECT_EQ(FieldText(kId), "1");
    EXPECT_EQ(Status(), "Row 1 of 5");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/missing.db"));  // opening never makes one
}

TEST_F(DeskTest, ClicksAndAccessKeysMoveThroughTheTableAndTheFieldsFollow) {
  Open();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(FieldText(kDescription), "Lunch with the workshop team");
  EXPECT_EQ(Status(), "Row 2 of 5");

  PressAccessKey(Qt::Key_L);  // &Last
  EXPECT_EQ(FieldText(kType), "TOLL/PARK");
  EXPECT_EQ(Status(), "Row 5 of 5");
  PressAccessKey(Qt::Key_P);  // &Prev
  EXPECT_EQ(FieldText(kType), "AUTO");
  PressAccessKey(Qt::Key_F);  // &First
  EXPECT_EQ(Status(), "Row 1 of 5");
  // Prev on the first row stays there.
  QTest::mouseClick(Button(u"cmdPrev"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 1 of 5");
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskTest, TheStatusLineFollowsRowsThatAnotherProgramAddsOrDeletes) {
  Open();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 2 of 5");
  // Another program adds two rows at the end and deletes the first one.
  AddRowsAsAnotherProgram(database_, 2);
  desk_->row_counter().Recount();
  EXPECT_EQ(Status(), "Row 2 of 7");
  {
    auto database = database_engine::SharedEngine().Workspaces(0).OpenDatabase(
        automation::Utf16FromUtf8(database_));
    auto rows = database->OpenRecordset(u"Expenses");
    rows->MoveFirst();
    rows->Delete();
    rows->Close();
    database->Close();
  }
  desk_->row_counter().Recount();
  // The count moved, so the row is looked for again: it is now the first.
  EXPECT_EQ(Status(), "Row 1 of 6");
  QTest::mouseClick(Button(u"cmdLast"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 6 of 6");
  EXPECT_EQ(FieldText(kDescription), "Added elsewhere");
}

// Another program commits after every read of the file, so between any two steps of the desk's
// count (a table of several steps): the count gives way and is asked again; after some tries it
// is taken in one read, so that the line follows the table even while the commits go on; once
// they stop, the line has the exact number.
TEST_F(DeskTest, TheRowCountGivesWayToAnotherProgramsCommitsAndIsAskedAgain) {
  database_engine::testing::FaultyFileSystem file_system;  // under every connection of the desk
  Open();
  // The row counter's count alone: the ledger's reader, whose reads would run the action after
  // each transaction on a thread of its own too, lets go of the file.
  desk_->ledger().Open(std::string());
  AddRowsAsAnotherProgram(database_, 80000);
  RowCounter& counter = desk_->row_counter();
  counter.Recount();
  ASSERT_EQ(Status(), "Row 1 of 80,005");

  database_engine::testing::RawDatabase other(database_);
  sqlite3_busy_timeout(other.handle(), 10000);
  std::atomic<int> rows_added{0};
  file_system.AfterEachTransaction([&] {
    other.Exec("INSERT INTO Expenses (EmployeeId) VALUES ('E8')");
    ++rows_added;
  });
  const int given_up_before = counter.counts_given_up();
  counter.Recount();
  for (int waited = 0;
       counter.counts_given_up() - given_up_before < RowCounter::kGiveUpsBeforeInsisting ||
       counter.status().count <= 80005;
       waited += 10) {
    if (waited > 30000) {
      ADD_FAILURE() << "in 30 s the count gave way " << counter.counts_given_up() - given_up_before
                    << " times and counted " << counter.status().count << " rows";
      break;
    }
    QTest::qWait(10);
  }
  file_system.AfterEachTransaction(nullptr);
  const qlonglong rows = 80005 + rows_added;
  EXPECT_EQ(
      Status().toStdString(),
      "Row 1 of " + QLocale(QLocale::English, QLocale::UnitedStates).toString(rows).toStdString());
  desk_.reset();  // its connections go before the file system under them
}

TEST_F(DeskTest, AltFOpensFileUnlessTheFocusIsOnTheFormAndTheFieldsHaveAccessKeys) {
  Open();
  QAction* file = desk_->menuBar()->actions().value(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->text(), "&File");
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 2 of 5");
  PressAccessKey(Qt::Key_F);  // the focus is on the panel: &First
  EXPECT_EQ(Status(), "Row 1 of 5");
  EXPECT_EQ(desk_->menuBar()->activeAction(), nullptr);

  desk_->record().editor(RecordField::kDescription)->setFocus();
  PressAccessKey(Qt::Key_F);  // elsewhere: &File
  EXPECT_EQ(desk_->menuBar()->activeAction(), file);
  QTest::keyClick(
      QApplication::activePopupWidget() ? QApplication::activePopupWidget() : desk_->menuBar(),
      Qt::Key_Escape);
  QTest::keyClick(desk_->menuBar(), Qt::Key_Escape);

  // Each editable field answers to its access key.
  const struct {
    Qt::Key key;
    RecordField field;
  } fields[] = {{Qt::Key_O, RecordField::kEmployeeId},
                {Qt::Key_Y, RecordField::kExpenseType},
                {Qt::Key_A, RecordField::kAmountSpent},
                {Qt::Key_C, RecordField::kDescription},
                {Qt::Key_R, RecordField::kDatePurchased}};
  for (const auto& f : fields) {
    PressAccessKey(f.key);
    QWidget* editor = desk_->record().editor(f.field);
    EXPECT_TRUE(editor == QApplication::focusWidget() ||
                editor->isAncestorOf(QApplication::focusWidget()))
        << static_cast<int>(f.key);
  }
  EXPECT_EQ(Status(), "Row 1 of 5");  // none of them reached the panel
}

TEST_F(DeskTest, HelpTellsTheVersionTheComponentsWhereThingsLiveAndTheShortcuts) {
  Open();
  QMenu* help = nullptr;
  for (QAction* menu : desk_->menuBar()->actions())
    if (menu->text() == "&Help") help = menu->menu();
  ASSERT_NE(help, nullptr);
  for (QAction* item : help->actions()) {
    EXPECT_TRUE(item->text().contains('&')) << item->text().toStdString();
    item->trigger();
  }
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_THAT(dialogs_.messages[0].text.toStdString(), HasSubstr("Alt+W  New"));
  const std::string about = dialogs_.messages[1].text.toStdString();
  for (const char* part : {"Spendpanel", "Ledgerkit", "Echoframe", "Chimewatch"})
    EXPECT_THAT(about, HasSubstr(part));
  EXPECT_THAT(about, HasSubstr(std::getenv("AUTOMATION_REGISTRY")));
  EXPECT_THAT(about, HasSubstr(database_));
  EXPECT_THAT(about, HasSubstr("Expense desk 1."));
}

// What a file dialog showed: its title and the texts of its buttons, and whether the access
// key pressed in it closed it.
struct ShownFileDialog {
  QString title;
  QStringList buttons;
  bool closed_by_key = false;
};

// Runs `open`, which puts up a file dialog; once it shows, notes what it shows, types `name`
// into it when given, and presses Alt+`key` in it. A dialog the key leaves open is cancelled.
template <class Open>
ShownFileDialog AnswerFileDialog(Open open, Qt::Key key, const QString& name = QString()) {
  ShownFileDialog shown;
  std::function<void()> answer = [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Keys go where the focus is: wait until it has moved into the dialog.
    if (dialog == nullptr ||
        !QTest::qWaitFor([dialog] { return dialog->isAncestorOf(QApplication::focusWidget()); })) {
      QTimer::singleShot(20, answer);
      return;
    }
    shown.title = dialog->windowTitle();
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->isVisible()) shown.buttons << button->text();
    if (!name.isEmpty()) {
      auto* file_name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (file_name != nullptr) {
        file_name->selectAll();
        QTest::keyClicks(file_name, name);
      }
    }
    QPointer<QFileDialog> guard(dialog);
    QTest::keyClick(dialog, key, Qt::AltModifier);
    QTest::qWait(250);  // the button shows itself pressed, then clicks
    shown.closed_by_key = guard.isNull() || !guard->isVisible();
    if (!shown.closed_by_key) guard->reject();
  };
  QTimer::singleShot(0, answer);
  open();
  return shown;
}

TEST_F(DeskTest, TheFileDialogsButtonsAnswerToAccessKeys) {
  Open();
  QMenu* file = desk_->menuBar()->actions().value(0)->menu();
  ASSERT_NE(file, nullptr);
  // Each item that asks for a file: its dialog's buttons all carry an access key, no two the
  // same, and Alt+C cancels it (nothing is opened or saved).
  int asked = 0;
  for (QAction* item : file->actions()) {
    // Print asks for a printer, not a file.
    if (!item->text().endsWith("...") || item->text().startsWith("&Print")) continue;
    ++asked;
    ShownFileDialog shown = AnswerFileDialog([item] { item->trigger(); }, Qt::Key_C);
    ASSERT_FALSE(shown.buttons.isEmpty()) << item->text().toStdString();
    std::set<int> keys;
    for (const QString& text : shown.buttons) {
      const QKeySequence key = QKeySequence::mnemonic(text);
      EXPECT_FALSE(key.isEmpty()) << shown.title.toStdString() << ": " << text.toStdString();
      EXPECT_TRUE(keys.insert(key[0].toCombined()).second) << text.toStdString();
    }
    EXPECT_TRUE(shown.buttons.contains("&Cancel")) << shown.title.toStdString();
    EXPECT_TRUE(shown.closed_by_key) << shown.title.toStdString();
  }
  // Open database, Open form, Save form as, Register library, the ledger as CSV and as PDF.
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(desk_->form_path(), form_);
  EXPECT_EQ(desk_->database_path(), database_);

  // Alt+S saves under the name typed.
  QAction* save_as = nullptr;
  for (QAction* item : file->actions())
    if (item->text() == "Save form &as...") save_as = item;
  ASSERT_NE(save_as, nullptr);
  const std::string other = folder_ + "/other.form";
  ShownFileDialog shown =
      AnswerFileDialog([save_as] { save_as->trigger(); }, Qt::Key_S, QStringLiteral("other.form"));
  EXPECT_TRUE(shown.buttons.contains("&Save"));
  EXPECT_TRUE(shown.closed_by_key);
  EXPECT_EQ(desk_->form_path(), other);
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].context.toStdString();
}

TEST_F(DeskTest, TheSummaryTotalsByTypeAndMonthAndFollowsEachChange) {
  Open();
  SummaryView& summary = desk_->summary();
  auto settle = [&summary] {
    QTest::qWait(350);  // the desk asks for the totals a moment after a change
    for (int waited = 0; summary.busy() && waited < 10000; waited += 5) QTest::qWait(5);
    QCoreApplication::processEvents();
  };
  auto type_total = [&summary](const char16_t* type) {
    auto found = summary.totals()->by_type.find(type);
    return found == summary.totals()->by_type.end() ? 0 : found->second.amount.ten_thousandths;
  };
  settle();
  ASSERT_TRUE(summary.totals().has_value());
  EXPECT_EQ(summary.headline(), "5 expenses, 538.14 in all");
  EXPECT_EQ(type_total(u"TRAVEL"), 4128000);
  EXPECT_EQ(type_total(u"MEALS"), 386500);
  ASSERT_EQ(summary.totals()->by_month.size(), 1u);
  EXPECT_EQ(summary.totals()->by_month.at("2024-03").count, 5);
  // The list shows the five types in their order, as money.
  QTreeWidgetItem* types = summary.figures()->topLevelItem(0);
  ASSERT_EQ(types->childCount(), 5);
  EXPECT_EQ(types->child(0)->text(0), "TRAVEL");
  EXPECT_EQ(types->child(0)->text(1), "412.80");

  Type(kEmployee, "E2000");
  Type(kType, "MEALS");
  Type(kAmount, "12.50");
  Type(kDescription, "Sandwiches");
  Type(kPurchased, "5/6/2024");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  settle();
  EXPECT_EQ(summary.headline(), "6 expenses, 550.64 in all");
  EXPECT_EQ(type_total(u"MEALS"), 386500 + 125000);
  EXPECT_EQ(summary.totals()->by_month.at("2024-05").amount.ten_thousandths, 125000);

  dialogs_.answers = {true};
  QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  settle();
  EXPECT_EQ(summary.headline(), "5 expenses, 137.84 in all");
  EXPECT_EQ(type_total(u"TRAVEL"), 0);

  // Design mode gives the canvas the room; the summary comes back in run mode.
  desk_->SetDesignMode(true);
  EXPECT_TRUE(desk_->summary_dock()->isHidden());
  desk_->SetDesignMode(false);
  EXPECT_FALSE(desk_->summary_dock()->isHidden());
  settle();
  EXPECT_EQ(summary.headline(), "5 expenses, 137.84 in all");
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskTest, AtItsMinimumSizeTheWindowStillShowsEveryFieldWhole) {
  Open();
  desk_->resize(desk_->minimumSizeHint());
  QTest::qWait(50);
  const QRect window = desk_->rect();
  auto whole = [&](QWidget* widget) {
    const QRect area(widget->mapTo(desk_.get(), QPoint(0, 0)), widget->size());
    return window.contains(area) && widget->width() >= widget->minimumSizeHint().width() &&
           widget->height() >= widget->minimumSizeHint().height();
  };
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    QWidget* editor = desk_->record().editor(static_cast<RecordField>(i));
    EXPECT_TRUE(whole(editor)) << i;
  }
  EXPECT_TRUE(whole(desk_->reminder_field()));
  // Larger, the form and the record take the room; the fields keep their height.
  const int field_height = desk_->record().editor(RecordField::kEmployeeId)->height();
  desk_->resize(1400, 1000);
  QTest::qWait(50);
  EXPECT_GT(desk_->canvas().width(), 600);
  EXPECT_EQ(desk_->record().editor(RecordField::kEmployeeId)->height(), field_height);
}

TEST_F(DeskTest, NewAndUpdateWriteTheFieldsThroughThePanel) {
  Open();
  Type(kEmployee, "E2000");
  Type(kType, "meals");
  Type(kAmount, "12.34");
  Type(kDescription, "Coffee with a supplier");
  Type(kPurchased, "5/6/2024");
  PressAccessKey(Qt::Key_W);  // Ne&w
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().employee, u"E2000");
  EXPECT_EQ(rows.back().type, u"MEALS");
  EXPECT_EQ(rows.back().amount, 123400);
  EXPECT_EQ(FieldText(kId), QString::number(rows.back().id));
  EXPECT_EQ(FieldText(kType), "MEALS");
  EXPECT_FALSE(FieldText(kSubmitted).isEmpty());
  EXPECT_EQ(Status(), "Row 6 of 6");

  Type(kDescription, "Coffee and cake");
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).back().description, u"Coffee and cake");
  EXPECT_EQ(StoredRows(database_).size(), 6u);
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskTest, BlankNewUpdateAndDeleteSayWhatTheyDidAndEmptyTheFieldsWhenNothingIsCurrent) {
  Open();
  auto said = [this] { return desk_->statusBar()->currentMessage().toStdString(); };
  // Money is shown as money, in the fields and the delete question.
  EXPECT_EQ(FieldText(kAmount), "412.80");
  dialogs_.answers = {false};
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_THAT(dialogs_.questions[0].toStdString(), HasSubstr("Delete expense 1 (TRAVEL, 412.80)?"));

  // Blank starts a new expense: nothing is shown but today's date, and Update is explained,
  // not done.
  desk_->form().BlankRecord();
  for (Field field : {kId, kEmployee, kType, kAmount, kDescription, kSubmitted})
    EXPECT_EQ(FieldText(field), "") << field;
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_THAT(dialogs_.messages[0].text.toStdString(),
              HasSubstr("There is no current expense to update"));
  EXPECT_EQ(StoredRows(database_)[0].description, u"Train to the client workshop");

  Type(kEmployee, "E2000");
  Type(kType, "OFFICE");
  Type(kAmount, "$1,234.5");
  Type(kDescription, "A desk chair");
  Type(kPurchased, "5/6/2024");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().amount, 12345000);
  EXPECT_EQ(said(), "Expense 6 added (OFFICE, 1,234.50)");
  EXPECT_EQ(FieldText(kAmount), "1,234.50");
  EXPECT_EQ(FieldText(kPurchased), "5/6/2024");

  Type(kAmount, "12.3456");  // four decimals are kept: an update must not round the amount
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).back().amount, 123456);
  EXPECT_EQ(said(), "Expense 6 updated (OFFICE, 12.3456)");

  // Deleting the last row leaves nothing current: empty fields, not 0 and 1/1/1980.
  dialogs_.answers = {true};
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  EXPECT_EQ(said(), "Expense 6 deleted (OFFICE, 12.3456)");
  for (Field field : {kId, kAmount, kPurchased, kSubmitted})
    EXPECT_EQ(FieldText(field), "") << field;
  EXPECT_EQ(Status(), "No current row; 5 rows");
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskTest, ARefusedValueCancelsTheChangeWithAMessage) {
  Open();
  // Each refusal names the field and says what to enter. What the desk's own rules refuse
  // (record_rules.h: an Employee ID and a type are needed, the amount must be a number) comes
  // as a message and never reaches the panel; what the panel refuses comes with its error
  // under the details.
  const struct {
    Field field;
    const char* text;
    const char* message;
    const char* details;  // nullptr: refused by the desk's rules, no error of the panel
  } cases[] = {
      {kType, "LUNCH", "Expense type: choose TRAVEL, MEALS, OFFICE, AUTO or TOLL/PARK",
       "Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK"},
      {kType, " travel", "Expense type: choose", "Expense type must be TRAVEL"},
      {kPurchased, "", "Date purchased: type a date such as 5/6/2024", ""},
      {kEmployee, "", "Employee ID: a record needs one; enter the employee's ID", nullptr},
      {kEmployee, "   ", "Employee ID: a record needs one", nullptr},
      {kType, "", "Expense type: a record needs one; choose TRAVEL", nullptr},
      {kAmount, "twelve", "Amount spent: \"twelve\" is not a number; enter one such as 12.50",
       nullptr},
      {kAmount, "", "Amount spent: a record needs one; enter a number such as 12.50", nullptr},
      {kAmount, "99999999999999999999", "Amount spent: 99999999999999999999 is more than", nullptr},
  };
  QApplication::setActiveWindow(desk_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The refused values of the case before are dropped on the way back to the first row.
    if (desk_->record().modified()) dialogs_.picks = {"Discard"};
    QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
    ASSERT_FALSE(desk_->record().modified());
    dialogs_.errors.clear();
    dialogs_.messages.clear();
    Type(kDescription, "should not be stored");
    Type(c.field, c.text);
    QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
    if (c.details != nullptr) {
      ASSERT_EQ(dialogs_.errors.size(), 1u);
      EXPECT_THAT(dialogs_.errors[0].context.toStdString(),
                  AllOf(StartsWith("The expense was not saved."), HasSubstr(c.message)));
      EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description), HasSubstr(c.details));
    } else {
      EXPECT_TRUE(dialogs_.errors.empty());
      ASSERT_EQ(dialogs_.messages.size(), 1u);
      EXPECT_THAT(dialogs_.messages[0].text.toStdString(),
                  AllOf(StartsWith("The expense was not saved."), HasSubstr(c.message)));
      // Nothing went into the panel.
      EXPECT_EQ(automation::GetProperty(Expense()->dispatch(), u"strDescription").ToString(),
                u"Train to the client workshop");
    }
    EXPECT_TRUE(desk_->record().editor(static_cast<RecordField>(c.field))->hasFocus() ||
                desk_->record()
                    .editor(static_cast<RecordField>(c.field))
                    ->isAncestorOf(QApplication::focusWidget()));
    std::vector<StoredRow> rows = StoredRows(database_);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].description, u"Train to the client workshop");
    EXPECT_EQ(rows[0].type, u"TRAVEL");
    EXPECT_EQ(rows[0].employee, u"E1001");
  }
  dialogs_.errors.clear();
  // New is refused the same way and adds nothing, by the panel and by the desk.
  dialogs_.picks = {"Discard"};
  QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
  Type(kType, "LUNCH");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  EXPECT_EQ(dialogs_.errors.size(), 1u);
  dialogs_.picks = {"Discard"};
  desk_->form().BlankRecord();
  dialogs_.messages.clear();
  Type(kType, "MEALS");
  Type(kAmount, "3");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_THAT(dialogs_.messages[0].text.toStdString(),
              HasSubstr("Employee ID: a record needs one"));
}

TEST_F(DeskTest, ARefusedChangeLeavesThePanelAsItWasAndADeclinedDeleteKeepsTheFields) {
  Open();
  auto panel_employee = [this] {
    return automation::GetProperty(Expense()->dispatch(), u"strEmployeeId").ToString();
  };
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  const std::u16string stored = panel_employee();
  // A new expense refused by the panel at its type: the fields put before it go back out of
  // the panel.
  desk_->form().BlankRecord();
  Type(kEmployee, "E2002");
  Type(kType, "LUNCH");
  Type(kAmount, "12.50");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(panel_employee(), stored);
  // Delete has nothing current after Blank; the panel tells of the refused delete all the
  // same, and the fields keep what was typed rather than showing the panel's row under it.
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(FieldText(kId), "");
  EXPECT_EQ(FieldText(kEmployee), "E2002");
  EXPECT_EQ(FieldText(kType), "LUNCH");
  Type(kType, "MEALS");
  Type(kPurchased, "5/6/2024");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].employee, stored);  // the row the panel stood on is as it was
  EXPECT_EQ(rows.back().employee, u"E2002");

  // An edit of the current row, its delete declined: the edit is still there to write. The
  // question names the row as stored, not as edited.
  Type(kDescription, "Dinner with the auditors");
  Type(kAmount, "99");
  dialogs_.answers = {false};
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_THAT(dialogs_.questions[0].toStdString(), HasSubstr("Delete expense 6 (MEALS, 12.50)?"));
  EXPECT_EQ(FieldText(kDescription), "Dinner with the auditors");
  EXPECT_EQ(Status(), "Row 6 of 6");
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).back().description, u"Dinner with the auditors");
  EXPECT_EQ(dialogs_.errors.size(), 1u);
}

TEST_F(DeskTest, BlankStartsTheNewExpenseOnTodaysDate) {
  clock_.SetTimeOfDay(12 * 3600);  // noon: the test cannot run into tomorrow
  Open();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  desk_->form().BlankRecord();
  const automation::DATE today = std::floor(automation::Now(&clock_));
  const automation::DateParts parts = automation::PartsFromDate(today);
  EXPECT_EQ(FieldText(kPurchased).toStdString(), std::to_string(parts.month) + "/" +
                                                     std::to_string(parts.day) + "/" +
                                                     std::to_string(parts.year));
  EXPECT_EQ(FieldText(kSubmitted), "");  // the database gives that one
  EXPECT_EQ(FieldText(kId), "");
  EXPECT_TRUE(desk_->record().purchased_box()->isEnabled());
  EXPECT_FALSE(desk_->record().purchased_box()->line()->isReadOnly());

  // New takes the date as shown; nothing else needs typing for it.
  Type(kEmployee, "E2001");
  Type(kType, "MEALS");
  Type(kAmount, "18.75");
  Type(kDescription, "Lunch on the road");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].context.toStdString();
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().description, u"Lunch on the road");
  EXPECT_EQ(rows.back().purchased, today);
  EXPECT_EQ(desk_->statusBar()->currentMessage(), "Expense 6 added (MEALS, 18.75)");
}

TEST_F(DeskTest, ADateMeansWhatWasTypedOrIsRefusedAtTheFieldAndNothingIsStored) {
  Open();
  QApplication::setActiveWindow(desk_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
  DateField* date = desk_->record().purchased_box();
  const automation::DATE stored_before = StoredRows(database_)[0].purchased;  // 3/4/2024
  auto day = [](int year, int month, int d) {
    automation::DateParts parts;
    parts.year = year;
    parts.month = month;
    parts.day = d;
    return *automation::DateFromParts(parts);
  };
  const struct {
    const char* typed;
    const char* shown;      // what the field shows once left; nullptr: the text stays as typed
    automation::DATE date;  // what Update stores when the field reads
    const char* refusal;    // part of the sentence at the field, when refused
  } cases[] = {
      {"12/15/2026", "12/15/2026", day(2026, 12, 15), nullptr},
      {"11/20/2024", "11/20/2024", day(2024, 11, 20), nullptr},
      {"2/29/2024", "2/29/2024", day(2024, 2, 29), nullptr},  // a leap year
      {"12/31/9999", "12/31/9999", day(9999, 12, 31), nullptr},
      {"1/1/100", "1/1/0100", day(100, 1, 1), nullptr},  // a real date, no "no date"
      {"2024-03-05", "3/5/2024", day(2024, 3, 5), nullptr},
      {"05/06/2024", "5/6/2024", day(2024, 5, 6), nullptr},  // leading zeros
      {"5/6/24", "5/6/2024", day(2024, 5, 6), nullptr},      // two-digit years, both sides
      {"5/6/29", "5/6/2029", day(2029, 5, 6), nullptr},
      {"5/6/30", "5/6/1930", day(1930, 5, 6), nullptr},
      {"5/6/99", "5/6/1999", day(1999, 5, 6), nullptr},
      {"  7/8/2024 ", "7/8/2024", day(2024, 7, 8), nullptr},  // blanks around it
      {"2/29/2000", "2/29/2000", day(2000, 2, 29), nullptr},
      {"2/30/2024", nullptr, 0, "February 2024 has 29 days"},
      {"2/29/2023", nullptr, 0, "February 2023 has 28 days"},  // not a leap year
      {"2/29/1900", nullptr, 0, "February 1900 has 28 days"},
      {"45/45/2024", nullptr, 0, "has no month 45"},
      {"13/1/2024", nullptr, 0, "has no month 13: the month comes first"},
      {"0/1/2024", nullptr, 0, "has no month 0"},
      {"1/0/2024", nullptr, 0, "January 2024 has 31 days"},
      {"1/1/10000", nullptr, 0, "outside the dates a record can hold"},
      {"1/1/0099", nullptr, 0, "outside the dates a record can hold"},
      {"5", nullptr, 0, "\"5\" is not a date. Type the month, day and year"},  // a lone month
      {"5/6", nullptr, 0, "is not a date"},
      {"May 6", nullptr, 0, "is not a date"},
      {"3:00 PM", nullptr, 0, "is not a date"},
      {"2024/03/05", nullptr, 0, "is not a date"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
    ASSERT_EQ(FieldText(kPurchased), DateText(StoredRows(database_)[0].purchased));
    dialogs_.messages.clear();
    // Reached by Tab, the whole date is selected; typed over, then left by Enter or by Tab.
    date->line()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(date->line(), c.typed);
    if (++round % 2 == 0) {
      QTest::keyClick(date->line(), Qt::Key_Return);
    } else {
      QTest::keyClick(date->line(), Qt::Key_Tab);
      EXPECT_FALSE(date->line()->hasFocus());
    }
    QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
    const automation::DATE stored = StoredRows(database_)[0].purchased;
    if (c.shown != nullptr) {
      EXPECT_EQ(FieldText(kPurchased), c.shown);
      EXPECT_EQ(date->refusal(), "");
      EXPECT_TRUE(dialogs_.messages.empty()) << dialogs_.messages[0].text.toStdString();
      EXPECT_EQ(stored, c.date);
    } else {
      EXPECT_EQ(FieldText(kPurchased), c.typed);  // left as typed, to mend
      EXPECT_THAT(date->refusal().toStdString(), HasSubstr(c.refusal));
      ASSERT_EQ(dialogs_.messages.size(), 1u);
      EXPECT_THAT(
          dialogs_.messages[0].text.toStdString(),
          AllOf(StartsWith("The expense was not saved. Date purchased: "), HasSubstr(c.refusal)));
      EXPECT_EQ(stored, stored_before);  // nothing stored
      // Nothing went to the panel either.
      EXPECT_EQ(automation::GetProperty(Expense()->dispatch(), u"dtmDatePurchased").ToDate(),
                stored_before);
      EXPECT_TRUE(date->line()->hasFocus());  // back at the field to mend it
    }
    // Each case starts from the row as first stored.
    automation::PutProperty(Expense()->dispatch(), u"dtmDatePurchased",
                            Variant::Date(stored_before));
    Type(kPurchased, DateText(stored_before));
    QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
    ASSERT_EQ(StoredRows(database_)[0].purchased, stored_before);
  }
  // Typed after the date shown, without selecting it first: the whole text is read, and
  // refused, rather than taken part by part.
  QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
  date->line()->setFocus(Qt::MouseFocusReason);
  date->line()->end(false);
  QTest::keyClicks(date->line(), "12/15/2026");
  QTest::keyClick(date->line(), Qt::Key_Return);
  EXPECT_EQ(FieldText(kPurchased), "3/4/202412/15/2026");
  EXPECT_THAT(date->refusal().toStdString(), HasSubstr("is not a date"));
  dialogs_.messages.clear();
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  EXPECT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(StoredRows(database_)[0].purchased, stored_before);
  Type(kPurchased, DateText(stored_before));
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  // The calendar picks a day the same way, and a blank field holds no date: the panel refuses
  // that with its own error.
  QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
  date->line()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(date->line(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(date->calendar(), nullptr);
  EXPECT_EQ(date->calendar()->selectedDate(), QDate(2024, 3, 4));
  date->calendar()->setSelectedDate(QDate(2024, 3, 9));
  QTest::keyClick(date->calendar()->findChild<QTableView*>(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return date->calendar() == nullptr; }, 5000));
  EXPECT_EQ(FieldText(kPurchased), "3/9/2024");
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_)[0].purchased, day(2024, 3, 9));
  Type(kPurchased, "   ");
  EXPECT_EQ(FieldText(kPurchased), "");
  dialogs_.errors.clear();
  QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_THAT(dialogs_.errors[0].context.toStdString(), HasSubstr("Date purchased"));
  EXPECT_EQ(StoredRows(database_)[0].purchased, day(2024, 3, 9));
}

TEST_F(DeskTest, DeleteAsksFirst) {
  Open();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  dialogs_.answers = {false};
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_THAT(dialogs_.questions[0].toStdString(), HasSubstr("Delete expense 2"));
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  EXPECT_EQ(Status(), "Row 2 of 5");

  dialogs_.answers = {true};
  PressAccessKey(Qt::Key_D);  // &Delete
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].id, 3);
  // The panel moved on to the row after the deleted one.
  EXPECT_EQ(FieldText(kId), "3");
  EXPECT_EQ(Status(), "Row 2 of 4");
}

TEST_F(DeskTest, AnErrorLeavingAClickIsShownAndTheDeskGoesOn) {
  database_engine::CreateExpenseDatabase(database_);  // an empty table
  Open();
  EXPECT_EQ(Status(), "No rows");
  // An empty table shows empty fields, not 0 and 1/1/1980.
  for (Field field : {kId, kAmount, kPurchased, kSubmitted})
    EXPECT_EQ(FieldText(field), "") << field;
  ::testing::internal::CaptureStderr();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);  // the engine refuses to move
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  const RecordingDialogs::Error& error = dialogs_.errors[0];
  // The person's words lead; which control and which click are under the details.
  EXPECT_THAT(error.context.toStdString(),
              AllOf(StartsWith("Next did not finish, so what it does did not happen. What you "
                               "typed is still on screen"),
                    HasSubstr("The reason: " + automation::Utf8FromUtf16(error.description)),
                    Not(HasSubstr("cmdNext")), Not(HasSubstr("ctlExpenseDetail"))));
  EXPECT_EQ(error.where.toStdString(),
            "ctlExpenseDetail1 (Spendpanel.ctlExpenseDetail) could not finish the click on "
            "cmdNext");
  EXPECT_NE(error.number, 0);
  EXPECT_FALSE(error.description.empty());
  std::ostringstream line;
  line << "Error " << error.number << " (" << automation::Utf8FromUtf16(error.source)
       << "): " << automation::Utf8FromUtf16(error.description);
  EXPECT_THAT(written, HasSubstr(line.str()));

  // The desk still works: a new row goes in.
  Type(kEmployee, "E3000");
  Type(kType, "OFFICE");
  Type(kAmount, "5");
  Type(kDescription, "Pens");
  Type(kPurchased, "1/2/2024");
  QTest::mouseClick(Button(u"cmdNew"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_).size(), 1u);
  EXPECT_EQ(Status(), "Row 1 of 1");
  EXPECT_EQ(dialogs_.errors.size(), 1u);
}

TEST_F(DeskTest, TheExpensePanelAtItsDesignSizeLaysOutAsDesigned) {
  // Twips of the design layout: the outer frame, the inner frames, and the buttons inside them.
  const struct {
    const char16_t* name;
    float left, top, width, height;
  } expected[] = {
      {u"fraBorder", 0, 0, 3915, 1965},       {u"fraMaintain", 130, 260, 3655, 820},
      {u"fraNavigate", 130, 1080, 3655, 820}, {u"cmdNew", 130, 260, 1045, 430},
      {u"cmdUpdate", 1305, 260, 1045, 430},   {u"cmdDelete", 2480, 260, 1045, 430},
      {u"cmdFirst", 130, 260, 751, 430},      {u"cmdPrev", 1011, 260, 751, 430},
      {u"cmdNext", 1892, 260, 751, 430},      {u"cmdLast", 2773, 260, 751, 430},
  };
  const double screen_dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  for (double dpi : {screen_dpi, 120.0, 144.0}) {
    Open(dpi);
    HostedControl* panel = Expense();
    panel->ResizeTo(3915, 1965);
    for (const auto& e : expected) {
      const QRect geometry = panel->FindWidget(e.name)->widget()->geometry();
      // Each length goes to its own nearest pixel; later positions add lengths read back, so
      // they may differ from the exact conversion by a pixel.
      auto pixels = [dpi](float twips) { return std::lround(twips * dpi / 1440.0); };
      const std::string label = automation::Utf8FromUtf16(e.name) + " at " + std::to_string(dpi);
      EXPECT_NEAR(geometry.x(), pixels(e.left), 1) << label;
      EXPECT_NEAR(geometry.y(), pixels(e.top), 1) << label;
      EXPECT_NEAR(geometry.width(), pixels(e.width), 1) << label;
      EXPECT_NEAR(geometry.height(), pixels(e.height), 1) << label;
    }
    EXPECT_EQ(panel->width(), panel->surface()->width() * 1440.0f / static_cast<float>(dpi));
    desk_.reset();
  }
}

TEST_F(DeskTest, AFormSavedAndReopenedGivesBackEveryPropertySet) {
  Open();
  HostedControl* panel = Expense();
  HostedControl* address = desk_->canvas().FindByProgId("Echoframe.ctlAddress");
  automation::PutProperty(panel->dispatch(), u"Caption", Variant::String(u"Travel \"and\" meals"));
  automation::PutProperty(address->dispatch(), u"City", Variant::String(u"Trondheim"));
  // Typed by the person, not set by code.
  QTest::keyClicks(address->FindWidget(u"txtFirstName")->widget(), QStringLiteral("Åse"));
  desk_->reminder_field()->setText(QStringLiteral("8:30 AM"));
  desk_->form().ApplyReminderTime();
  ASSERT_TRUE(dialogs_.errors.empty());
  ASSERT_TRUE(desk_->SaveForm());
  const FormDocument saved = desk_->canvas().Save();
  const std::string text = ReadFile(form_);
  EXPECT_THAT(text, HasSubstr("property \"City\" String \"Trondheim\""));
  EXPECT_THAT(text, HasSubstr("property \"TimeToTrigger\" Date 1899-12-30 08:30:00\n"));
  desk_.reset();

  Open();
  const FormDocument reopened = desk_->canvas().Save();
  EXPECT_EQ(SerializeForm(reopened), SerializeForm(saved));
  EXPECT_EQ(automation::GetProperty(Expense()->dispatch(), u"Caption").ToString(),
            u"Travel \"and\" meals");
  HostedControl* address_again = desk_->canvas().FindByProgId("Echoframe.ctlAddress");
  EXPECT_EQ(automation::GetProperty(address_again->dispatch(), u"FirstName").ToString(), u"Åse");
  EXPECT_EQ(desk_->reminder_field()->text(), "8:30:00 AM");
  EXPECT_EQ(desk_->canvas().controls().size(), 3u);
}

TEST_F(DeskTest, ADamagedFormIsReportedWithItsLineAndLosesNothing) {
  Open();
  const std::string damaged = folder_ + "/damaged.form";
  {
    std::ofstream out(damaged);
    out << "form 1\ncontrol \"Echoframe.ctlAddress\" \"ctlAddress1\"\n  rect 0 0 5445\nend\n";
  }
  EXPECT_FALSE(desk_->OpenForm(damaged));
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].number, 321);
  EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description),
              StartsWith(damaged + ", line 3: the height must be a number"));
  // The form that stood is still there and still works.
  EXPECT_EQ(desk_->canvas().controls().size(), 3u);
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 2 of 5");
  desk_.reset();

  // Starting on a damaged form: the default form, a report, and the file left as it was.
  const std::string before = ReadFile(damaged);
  form_ = damaged;
  dialogs_.errors.clear();
  Open();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].number, 321);
  EXPECT_EQ(desk_->canvas().controls().size(), 3u);
  EXPECT_EQ(ReadFile(damaged), before);
}

// A --form that names a FIFO or a device starts the desk on its default form at once, with the
// reason, instead of waiting for a writer or reading without end before any window shows.
TEST_F(DeskTest, AFormThatIsNoRegularFileIsReportedAndTheDefaultFormStarts) {
  const std::string fifo = folder_ + "/fifo.form";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = folder_ + "/zero.form";
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const auto& [path, kind] :
       {std::pair{fifo, "a FIFO"}, std::pair{zero, "a character device"}}) {
    form_ = path;
    dialogs_.errors.clear();
    Open();
    ASSERT_EQ(dialogs_.errors.size(), 1u) << path;
    EXPECT_EQ(dialogs_.errors[0].number, 75);
    EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description),
                HasSubstr("\"" + path + "\": it is " + kind + ", not a regular file"));
    EXPECT_EQ(desk_->canvas().controls().size(), 3u);
    desk_.reset();
  }
}

TEST_F(DeskTest, TheReminderComesOnceAtItsTimeOfDay) {
  constexpr int kNoon = 12 * 3600;
  Open();
  clock_.SetTimeOfDay(kNoon);  // only now, so that opening the desk takes none of the countdown
  desk_->reminder_field()->setText(testing::TimeText(kNoon + 3));
  desk_->form().ApplyReminderTime();
  ASSERT_TRUE(dialogs_.errors.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return desk_->form().reminders_shown() == 1; }, 8000));
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, "Expense reminder");
  // The polls that follow (made to come at once here, three of them) read the clock past the
  // trigger and count down to tomorrow's, not to today's again.
  HostedControl* timer = desk_->canvas().FindByProgId("Chimewatch.ctlChimewatch");
  QTimer* ticker = timer->FindWidget(u"tmrCheckIt")->timer();
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticker->isActive() && ticker->interval() != 0; }));
    ticker->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticker->interval() != 0; })) << poll;
  }
  EXPECT_EQ(ticker->interval(), 30000) << "the timer counts down again";
  EXPECT_EQ(desk_->form().reminders_shown(), 1) << "the reminder came again";
}

TEST_F(DeskTest, AfterTheClockJumpsTheNextPollUsesTheNewTimeOfDay) {
  clock_.SetTimeOfDay(8 * 3600);
  Open();
  desk_->reminder_field()->setText(testing::TimeText(15 * 3600 + 2));
  desk_->form().ApplyReminderTime();  // hours ahead: the timer polls
  HostedControl* timer = desk_->canvas().FindByProgId("Chimewatch.ctlChimewatch");
  QTimer* ticker = timer->FindWidget(u"tmrCheckIt")->timer();
  ASSERT_TRUE(ticker->isActive());
  EXPECT_EQ(ticker->interval(), 30000);
  // The machine wakes in the afternoon, two seconds before the reminder; the poll that comes
  // next (made to come at once here) reads the clock afresh and counts down to it.
  clock_.SetTimeOfDay(15 * 3600);
  ticker->start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticker->interval() != 0; }, 1000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return desk_->form().reminders_shown() == 1; }, 6000));
}

TEST_F(DeskTest, ATickThatWaitedBehindAClickIsDroppedWhenTheTimerWasStoppedMeanwhile) {
  constexpr int kNoon = 12 * 3600;
  Open();
  clock_.SetTimeOfDay(kNoon);  // only now, so that opening the desk takes none of the countdown
  desk_->reminder_field()->setText(testing::TimeText(kNoon + 2));
  desk_->form().ApplyReminderTime();  // a countdown of about two seconds
  HostedControl* timer = desk_->canvas().FindByProgId("Chimewatch.ctlChimewatch");
  QTimer* ticker = timer->FindWidget(u"tmrCheckIt")->timer();
  ASSERT_TRUE(ticker->isActive());
  // While the delete question is up, the countdown ends and its tick waits behind the click;
  // then the reminder is switched off.
  dialogs_.answers = {false};
  dialogs_.while_asking = [&] {
    for (int waited = 0; desk_->canvas().events().waiting() == 0 && waited < 5000; waited += 10)
      QTest::qWait(10);
    EXPECT_EQ(desk_->canvas().events().waiting(), 1u) << "no tick came while the question was up";
    automation::PutProperty(timer->dispatch(), u"Enabled", Variant::Boolean(false));
  };
  QTest::mouseClick(Button(u"cmdDelete"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(desk_->canvas().events().waiting(), 0u);
  EXPECT_EQ(desk_->form().reminders_shown(), 0);
  EXPECT_FALSE(ticker->isActive()) << "a tick of a stopped timer reached the control";
  EXPECT_EQ(automation::GetProperty(timer->dispatch(), u"Enabled").ToBoolean(), false);
}

TEST_F(DeskTest, ASampleDatabaseThatCouldNotBeFilledIsMadeAgainNextTime) {
  // The record class that adds the sample rows is missing from this test's registry.
  const std::string registry_path = folder_ + "/registry.txt";
  const std::string saved_registry = std::getenv("AUTOMATION_REGISTRY");
  std::filesystem::copy_file(saved_registry, registry_path);
  const automation::Registry registry(registry_path);
  registry.Unregister(registry.Find("Ledgerkit.ExpenseDetail")->library_path);
  ::setenv("AUTOMATION_REGISTRY", registry_path.c_str(), 1);
  Open();
  ::setenv("AUTOMATION_REGISTRY", saved_registry.c_str(), 1);
  bool reported = false;
  for (const auto& error : dialogs_.errors)
    reported = reported || error.context.toStdString().find("sample database") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(std::filesystem::exists(database_)) << "an empty sample was left behind";
  desk_.reset();

  Open();
  EXPECT_EQ(StoredRows(database_).size(), 5u);
  EXPECT_EQ(Status(), "Row 1 of 5");
}

TEST_F(DeskTest, ALibraryThatDoesNotLoadIsNamedAndItsControlKeptInTheForm) {
  // A class registered for a library that is not there, in a registry of this test's own.
  const std::string registry_path = folder_ + "/registry.txt";
  std::filesystem::copy_file(std::getenv("AUTOMATION_REGISTRY"), registry_path);
  const std::string saved_registry = std::getenv("AUTOMATION_REGISTRY");
  ::setenv("AUTOMATION_REGISTRY", registry_path.c_str(), 1);
  automation::RegistryEntry broken;
  broken.clsid = *automation::GuidFromString("{0BAD0BAD-0000-4000-8000-000000000001}");
  broken.prog_id = "Brokenlib.ctlBroken";
  broken.class_name = "ctlBroken";
  broken.library_path = folder_ + "/Brokenlib.ocx";
  broken.control = true;
  automation::Registry(registry_path).Register(broken.library_path, {broken});
  {
    std::ofstream out(form_);
    out << "form 1\ncontrol \"Brokenlib.ctlBroken\" \"ctlBroken1\"\n  rect 0 0 900 900\n"
        << "  property \"Answer\" Long 42\nend\n";
  }
  Open();
  ::setenv("AUTOMATION_REGISTRY", saved_registry.c_str(), 1);
  // One fault, one dialog: the start's check names the file and how to mend it; the form's
  // control of that class is kept without a second dialog, also when the form loads again.
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_THAT(dialogs_.errors[0].context.toStdString(),
              AllOf(StartsWith("The component library " + broken.library_path + " does not load"),
                    HasSubstr("The file " + broken.library_path + " is missing"),
                    HasSubstr("File > Register library")));
  EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description), HasSubstr("exist"));
  EXPECT_EQ(desk_->canvas().placeholder_count(), 1u);
  desk_->SetDesignMode(true);
  desk_->SetDesignMode(false);
  EXPECT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(desk_->canvas().placeholder_count(), 1u);
  ASSERT_TRUE(desk_->SaveForm());
  EXPECT_THAT(ReadFile(form_), HasSubstr("property \"Answer\" Long 42"));
}

constexpr char kSaveQuestion[] = "Expense desk: Save changes to the form before closing?";

TEST_F(DeskTest, ClosingWithUnsavedChangesAsksAndDoesWhatWasAnswered) {
  const struct {
    SaveChoice answer;
    bool closes;
    bool saved;
  } cases[] = {
      {SaveChoice::kCancel, false, false},
      {SaveChoice::kDiscard, true, false},
      {SaveChoice::kSave, true, true},
  };
  for (const auto& c : cases) {
    const std::string label = "answer " + std::to_string(static_cast<int>(c.answer));
    std::filesystem::remove(form_);
    Open();
    ASSERT_TRUE(desk_->SaveForm());
    const std::string before = ReadFile(form_);
    EXPECT_FALSE(TitleMarked()) << label;
    TypeAddress(u"txtCity", QStringLiteral("Bergen"));
    EXPECT_TRUE(TitleMarked()) << label;
    dialogs_.questions.clear();
    dialogs_.save_answers = {c.answer};
    EXPECT_EQ(desk_->close(), c.closes) << label;
    EXPECT_THAT(dialogs_.questions, ::testing::ElementsAre(kSaveQuestion)) << label;
    EXPECT_EQ(desk_->isVisible(), !c.closes) << label;
    if (c.saved) {
      EXPECT_THAT(ReadFile(form_), HasSubstr("property \"City\" String \"Bergen\"")) << label;
    } else {
      EXPECT_EQ(ReadFile(form_), before) << label;
    }
    if (!c.closes) {
      // Still there, still unsaved: the next close asks again.
      EXPECT_EQ(AddressBox(u"txtCity")->text(), "Bergen") << label;
      dialogs_.save_answers = {SaveChoice::kDiscard};
      EXPECT_TRUE(desk_->close()) << label;
      EXPECT_EQ(dialogs_.questions.size(), 2u) << label;
    }
    desk_.reset();
  }
  // The saved address comes back, and a desk that has just opened has nothing to save.
  dialogs_.questions.clear();
  Open();
  EXPECT_EQ(AddressBox(u"txtCity")->text(), "Bergen");
  EXPECT_FALSE(TitleMarked());
  EXPECT_TRUE(desk_->close());
  EXPECT_TRUE(dialogs_.questions.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(DeskTest, ChangesNotStoredAreAskedAboutOnEveryRoadThatWouldDropThem) {
  const std::string other = folder_ + "/other.db";
  database_engine::CreateExpenseDatabase(other);
  const struct {
    const char* road;
    std::function<void()> take;
    std::function<bool()> went;  // the road was taken
  } roads[] = {
      {"Next", [this] { QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton); },
       [this] { return Status() == "Row 2 of 5"; }},
      {"Alt+L", [this] { PressAccessKey(Qt::Key_L); }, [this] { return Status() == "Row 5 of 5"; }},
      {"Blank", [this] { desk_->form().BlankRecord(); },
       [this] { return FieldText(kId).isEmpty(); }},
      {"open database", [this, &other] { desk_->OpenDatabase(other); },
       [this, &other] { return desk_->database_path() == other; }},
      {"design mode", [this] { desk_->SetDesignMode(true); },
       [this] { return !desk_->canvas().user_mode(); }},
      {"quit", [this] { desk_->close(); }, [this] { return !desk_->isVisible(); }},
  };
  for (const auto& road : roads) {
    for (const char* answer : {"Cancel", "Discard", "Save"}) {
      const std::string label = std::string(road.road) + ", " + answer;
      SCOPED_TRACE(label);
      Open();
      QApplication::setActiveWindow(desk_.get());
      ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
      const std::u16string stored = StoredRows(database_)[0].description;
      const QString typed = QString::fromStdString("Typed before " + label);
      EXPECT_FALSE(TitleMarked());
      EXPECT_EQ(desk_->record().title(), "Expense record");
      // Typed as a person does: key by key.
      QLineEdit* description =
          qobject_cast<QLineEdit*>(desk_->record().editor(RecordField::kDescription));
      description->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(description, typed);
      EXPECT_TRUE(desk_->record().modified());
      EXPECT_EQ(desk_->record().title(), "Expense record *");
      EXPECT_TRUE(TitleMarked());
      dialogs_.asked.clear();
      dialogs_.picks = {answer};
      road.take();
      ASSERT_EQ(dialogs_.asked.size(), 1u);
      const Question& question = dialogs_.asked[0];
      EXPECT_EQ(question.text, "Save the changes to expense 1?");
      EXPECT_EQ(question.choices, QStringList({"&Save", "&Discard", "&Cancel"}));
      EXPECT_EQ(question.default_choice, 2);
      EXPECT_EQ(question.cancel_choice, 2);
      const std::u16string now_stored = StoredRows(database_)[0].description;
      if (std::string(answer) == "Cancel") {
        EXPECT_FALSE(road.went());
        EXPECT_EQ(FieldText(kDescription), typed);  // still there, still to store
        EXPECT_EQ(FieldText(kId), "1");
        EXPECT_TRUE(desk_->record().modified());
        EXPECT_EQ(now_stored, stored);
        EXPECT_TRUE(desk_->canvas().user_mode());
        EXPECT_EQ(desk_->database_path(), database_);
        // The way out is still open: Discard then lets the desk close.
        dialogs_.picks = {"Discard"};
      } else {
        EXPECT_TRUE(road.went());
        EXPECT_EQ(now_stored, std::string(answer) == "Save" ? typed.toStdU16String() : stored);
        EXPECT_FALSE(desk_->record().modified());
      }
      EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].context.toStdString();
      EXPECT_TRUE(dialogs_.messages.empty()) << dialogs_.messages[0].text.toStdString();
      desk_.reset();
      dialogs_.picks.clear();
      testing::DeliverWhatWaits();
    }
  }
}

TEST_F(DeskTest, ARefusedSaveKeepsTheTypedValuesAndTheRowAndANewExpenseIsSavedWithNew) {
  Open();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  ASSERT_EQ(Status(), "Row 2 of 5");
  Type(kDescription, "Dinner with the auditors");
  Type(kAmount, "twelve");
  dialogs_.picks = {"Save"};
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.messages.size(), 1u);  // the refusal, naming the field
  EXPECT_THAT(dialogs_.messages[0].text.toStdString(), HasSubstr("Amount spent"));
  EXPECT_EQ(Status(), "Row 2 of 5");
  EXPECT_EQ(FieldText(kDescription), "Dinner with the auditors");
  EXPECT_EQ(FieldText(kAmount), "twelve");
  EXPECT_TRUE(desk_->record().modified());
  EXPECT_EQ(StoredRows(database_)[1].description, u"Lunch with the workshop team");

  // Mended, the next move saves it and goes.
  Type(kAmount, "14");
  dialogs_.picks = {"Save"};
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(StoredRows(database_)[1].description, u"Dinner with the auditors");
  EXPECT_EQ(StoredRows(database_)[1].amount, 140000);
  EXPECT_EQ(Status(), "Row 3 of 5");

  // A new expense begun with Blank: the question says so, and Save adds it as New does.
  desk_->form().BlankRecord();
  Type(kEmployee, "E2002");
  Type(kType, "MEALS");
  Type(kAmount, "7.25");
  Type(kDescription, "Coffee on the train");
  dialogs_.asked.clear();
  dialogs_.picks = {"Save"};
  QTest::mouseClick(Button(u"cmdFirst"), Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].text, "Save the new expense?");
  std::vector<StoredRow> rows = StoredRows(database_);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().description, u"Coffee on the train");
  EXPECT_EQ(Status(), "Row 1 of 6");
  // A move with nothing typed asks nothing.
  dialogs_.asked.clear();
  QTest::mouseClick(Button(u"cmdLast"), Qt::LeftButton);
  EXPECT_TRUE(dialogs_.asked.empty());
  EXPECT_EQ(Status(), "Row 6 of 6");
}

TEST_F(DeskTest, ADeskWithoutChangesClosesWithoutAsking) {
  Open();
  // Moving through the table and a reminder time set back to what it was change nothing the
  // form stores; nor does text typed and taken back.
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  const QString reminder = desk_->reminder_field()->text();
  desk_->reminder_field()->setText(QStringLiteral("9:15 AM"));
  desk_->form().ApplyReminderTime();
  EXPECT_TRUE(TitleMarked()) << "a new reminder time is a change of the form";
  desk_->reminder_field()->setText(reminder);
  desk_->form().ApplyReminderTime();
  TypeAddress(u"txtZip", QStringLiteral("7"));
  QTest::keyClick(AddressBox(u"txtZip"), Qt::Key_Backspace);
  EXPECT_FALSE(desk_->HasUnsavedChanges());
  EXPECT_FALSE(TitleMarked());
  EXPECT_TRUE(desk_->close());
  EXPECT_TRUE(dialogs_.questions.empty());
  EXPECT_FALSE(std::filesystem::exists(form_)) << "closing saved a form nobody changed";
}

TEST_F(DeskTest, ASaveThatFailsOnClosingKeepsTheDeskOpen) {
  { std::ofstream blocker(folder_ + "/not-a-folder"); }
  form_ = folder_ + "/not-a-folder/desk.form";
  Open();
  TypeAddress(u"txtLastName", QStringLiteral("Nordmann"));
  dialogs_.save_answers = {SaveChoice::kSave};
  EXPECT_FALSE(desk_->close());
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].number, 75);
  EXPECT_TRUE(desk_->isVisible());
  EXPECT_EQ(AddressBox(u"txtLastName")->text(), "Nordmann");
  EXPECT_TRUE(desk_->HasUnsavedChanges());
}

TEST_F(DeskTest, OpeningAnotherFormAsksFirst) {
  const std::string other = folder_ + "/other.form";
  SaveFormFile(other, DefaultDeskForm());
  Open();
  TypeAddress(u"txtCity", QStringLiteral("Tromsø"));
  dialogs_.save_answers = {SaveChoice::kCancel};
  EXPECT_FALSE(desk_->OpenForm(other));
  EXPECT_EQ(desk_->form_path(), form_);
  EXPECT_EQ(AddressBox(u"txtCity")->text(), "Tromsø");

  dialogs_.save_answers = {SaveChoice::kSave};
  EXPECT_TRUE(desk_->OpenForm(other));
  EXPECT_EQ(desk_->form_path(), other);
  EXPECT_EQ(AddressBox(u"txtCity")->text(), "");
  EXPECT_THAT(ReadFile(form_), HasSubstr("\"Troms\u00f8\""));
  EXPECT_FALSE(desk_->HasUnsavedChanges());
  EXPECT_EQ(dialogs_.questions.size(), 2u);
}

TEST_F(DeskTest, DesignChangesStayUnsavedAcrossTheSwitchToRunMode) {
  Open();
  desk_->SetDesignMode(true);
  EXPECT_FALSE(desk_->HasUnsavedChanges());
  ASSERT_NE(desk_->canvas().Place("Echoframe.ctlAddress", QPoint(8, 8)), nullptr);
  EXPECT_TRUE(TitleMarked());
  desk_->SetDesignMode(false);
  EXPECT_TRUE(desk_->HasUnsavedChanges()) << "the placed control was forgotten by run mode";
  EXPECT_TRUE(TitleMarked());
  ASSERT_TRUE(desk_->SaveForm());
  EXPECT_FALSE(TitleMarked());
  EXPECT_THAT(ReadFile(form_), HasSubstr("\"ctlAddress2\""));
  // Saved in run mode, the design to return to is the saved form.
  desk_->SetDesignMode(true);
  EXPECT_FALSE(desk_->HasUnsavedChanges());
  HostedControl* placed = desk_->canvas().FindByName(u"ctlAddress2");
  ASSERT_NE(placed, nullptr);
  desk_->canvas().Remove(placed);
  EXPECT_TRUE(desk_->HasUnsavedChanges());
  dialogs_.save_answers = {SaveChoice::kDiscard};
  EXPECT_TRUE(desk_->close());
  EXPECT_THAT(ReadFile(form_), HasSubstr("\"ctlAddress2\""));
}

// Another program changes or deletes the row the desk shows; the desk's Update then meets the
// conflict, says so in plain words, shows their values beside the typed ones and does what the
// person chooses. On a file and on a server.
TEST_F(DeskTest, AWriteConflictIsSettledByThePersonAndWhatWasTypedIsNeverLost) {
  for (const auto backend :
       {database_engine::testing::Backend::kFile, database_engine::testing::Backend::kServer}) {
    SCOPED_TRACE(database_engine::testing::BackendName(backend));
    database_engine::testing::TestDatabase database(backend);
    const std::string sample_path = folder_ + "/sample.db";
    if (!std::filesystem::exists(sample_path)) {
      database_ = sample_path;
      Open();
      desk_.reset();
    }
    CopyRows(sample_path, database.name());
    database_ = database.name();
    Open();
    QApplication::setActiveWindow(desk_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk_.get()));
    auto stored = [&](int id) {
      return database_engine::testing::QueryRaw(
          database.name(),
          "SELECT \"Description\" FROM \"Expenses\" WHERE \"ExpenseID\" = " + std::to_string(id));
    };
    auto rows_described = [&](const std::string& description) {
      return database_engine::testing::QueryRaw(
          database.name(),
          "SELECT COUNT(*) FROM \"Expenses\" WHERE \"Description\" = '" + description + "'");
    };
    auto change_elsewhere = [&](int id, const std::string& description) {
      database_engine::testing::ExecRaw(
          database.name(), "UPDATE \"Expenses\" SET \"Description\" = '" + description +
                               "' WHERE \"ExpenseID\" = " + std::to_string(id));
    };
    // Update, and the question it brings once the click is over.
    auto update_and_answer = [&](const char* pick) -> Question {
      dialogs_.asked.clear();
      dialogs_.picks = {pick};
      QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
      if (!QTest::qWaitFor([&] { return !dialogs_.asked.empty(); }, 5000)) return Question();
      QCoreApplication::processEvents();
      return dialogs_.asked[0];
    };

    // Changed, keep mine: their values beside the typed ones, then the typed ones stored.
    Type(kDescription, "Mine");
    change_elsewhere(1, "Theirs");
    Question asked = update_and_answer("Keep mine");
    EXPECT_EQ(asked.text,
              "Expense 1 was changed by someone else after you opened it. Your changes are not "
              "saved yet.");
    EXPECT_EQ(asked.choices, QStringList({"&Keep mine", "&Take theirs", "&Cancel"}));
    EXPECT_EQ(asked.default_choice, 2);
    ASSERT_EQ(asked.table.size(), 6u);  // the header and the five fields a person types
    EXPECT_EQ(asked.table[4], QStringList({"Description \u2260", "Theirs", "Mine"}));
    EXPECT_EQ(asked.table[1], QStringList({"Employee ID", "E1001", "E1001"}));
    EXPECT_EQ(stored(1), "Mine");
    EXPECT_EQ(FieldText(kDescription), "Mine");
    EXPECT_FALSE(desk_->record().modified());

    // Changed, take theirs: theirs shown, nothing of the typed stored.
    Type(kDescription, "Mine again");
    change_elsewhere(1, "Theirs again");
    update_and_answer("Take theirs");
    EXPECT_EQ(stored(1), "Theirs again");
    EXPECT_EQ(FieldText(kDescription), "Theirs again");
    EXPECT_FALSE(desk_->record().modified());

    // Changed, cancel: the typed values stay on screen, not stored; an Update after that,
    // their version seen, stores them.
    Type(kDescription, "Mine, later");
    change_elsewhere(1, "Theirs, third");
    update_and_answer("Cancel");
    EXPECT_EQ(stored(1), "Theirs, third");
    EXPECT_EQ(FieldText(kDescription), "Mine, later");
    EXPECT_TRUE(desk_->record().modified());
    QTest::mouseClick(Button(u"cmdUpdate"), Qt::LeftButton);
    EXPECT_EQ(stored(1), "Mine, later");

    // A move with the changes asked about first: Save meets the conflict, keep mine stores the
    // typed values and the move goes on.
    Type(kDescription, "Mine before moving");
    change_elsewhere(1, "Theirs before the move");
    dialogs_.asked.clear();
    dialogs_.picks = {"Save", "Keep mine"};
    QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.asked.size(), 2u);
    EXPECT_THAT(dialogs_.asked[1].text.toStdString(), HasSubstr("was changed by someone else"));
    EXPECT_EQ(stored(1), "Mine before moving");
    EXPECT_EQ(FieldText(kId), "2");

    // Deleted, save mine as a new expense.
    Type(kDescription, "Mine, of a deleted row");
    database_engine::testing::ExecRaw(database.name(),
                                      "DELETE FROM \"Expenses\" WHERE \"ExpenseID\" = 2");
    asked = update_and_answer("Save as new expense");
    EXPECT_EQ(asked.text,
              "Expense 2 was deleted by someone else after you opened it. Your changes are not "
              "saved yet.");
    EXPECT_EQ(asked.choices, QStringList({"Save as &new expense", "&Discard", "&Cancel"}));
    EXPECT_EQ(rows_described("Mine, of a deleted row"), "1");
    EXPECT_EQ(stored(2), "");
    EXPECT_FALSE(desk_->record().modified());
    const QString new_id = FieldText(kId);
    EXPECT_NE(new_id, "2");

    // Deleted, discard: nothing stored, the first row shown.
    Type(kDescription, "Mine, dropped");
    database_engine::testing::ExecRaw(
        database.name(), "DELETE FROM \"Expenses\" WHERE \"ExpenseID\" = " + new_id.toStdString());
    update_and_answer("Discard");
    EXPECT_EQ(rows_described("Mine, dropped"), "0");
    EXPECT_EQ(FieldText(kId), "1");
    EXPECT_FALSE(desk_->record().modified());
    EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].context.toStdString();
    desk_.reset();
    testing::DeliverWhatWaits();
  }
}

TEST_F(DeskTest, ADatabaseOnAServerOpensWithItsPasswordMaskedInTheTitle) {
  Open();
  ASSERT_EQ(Status(), "Row 1 of 5");
  database_engine::testing::TestDatabase server(database_engine::testing::Backend::kServer);
  CopyRows(database_, server.name());
  // The test server trusts its socket, so the password is never asked for; it must not show.
  const std::string uri = server.name() + "&password=hunter2";
  ASSERT_TRUE(desk_->OpenDatabase(uri)) << dialogs_.errors.size();
  EXPECT_EQ(Status(), "Row 1 of 5");
  QTest::mouseClick(Button(u"cmdLast"), Qt::LeftButton);
  EXPECT_EQ(Status(), "Row 5 of 5");
  const std::string title = desk_->windowTitle().toStdString();
  EXPECT_THAT(title, HasSubstr("password=***"));
  EXPECT_THAT(title, Not(HasSubstr("hunter2")));
  EXPECT_TRUE(dialogs_.errors.empty());
}

// A server that stops answering while the panel waits on the window's thread (a network that
// stalls, sockets left open): after a second a box over the window says so, with Stop waiting;
// a click on it ends the command at once with one error that says whose word it was, nothing
// read, and once the network is back the next command goes on.
TEST_F(DeskTest, AServerThatStopsAnsweringCanBeStoppedWaitingForFromTheWindow) {
  Open();
  ASSERT_EQ(Status(), "Row 1 of 5");
  database_engine::testing::TestDatabase server(database_engine::testing::Backend::kServer);
  CopyRows(database_, server.name());
  database_engine::testing::TcpRelay relay(database_engine::testing::TestServerSocketTarget());
  // A deadline far past what the test waits for the box, so that only Stop waiting ends it soon.
  const std::string uri = "postgresql://expense@127.0.0.1:" + std::to_string(relay.port()) +
                          "/expense_test?answer_timeout=20&connect_timeout=5&sslmode=disable&"
                          "options=-csearch_path%3D" +
                          server.schema();
  ASSERT_TRUE(desk_->OpenDatabase(uri)) << dialogs_.errors.size();
  ASSERT_EQ(FieldText(kId), "1");

  relay.Stall();
  QString box_text;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->windowTitle() != QStringLiteral("Waiting for the database server"))
      return;
    box_text = box->text();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("&Stop waiting")) button->click();
    }
  });
  watch.start(100);
  const auto started = std::chrono::steady_clock::now();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);  // returns when the command has ended
  const auto took = std::chrono::steady_clock::now() - started;
  watch.stop();
  EXPECT_THAT(box_text.toStdString(), HasSubstr("has not answered for"));
  EXPECT_LT(took, std::chrono::seconds(10));  // the deadline (20 s) did not end it
  ASSERT_EQ(dialogs_.errors.size(), 1u);      // one fault, one dialog
  EXPECT_EQ(dialogs_.errors[0].number, database_engine::engine_error::kConnectionLost);
  EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description),
              HasSubstr("when you stopped waiting for it"));
  EXPECT_EQ(FieldText(kId), "1");

  relay.Forward();
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  EXPECT_EQ(FieldText(kId), "2");
  EXPECT_EQ(dialogs_.errors.size(), 1u);
}

// The database file replaced under the open desk (another program wrote a new one at its name):
// the next command says so once, in a question of its own, and Open again opens the new file.
TEST_F(DeskTest, ADatabaseFileReplacedWhileOpenIsSaidOnceAndOpenedAgain) {
  Open();
  ASSERT_EQ(Status(), "Row 1 of 5");
  const std::string other = folder_ + "/other.db";
  std::filesystem::copy_file(database_, other);
  AddRowsAsAnotherProgram(other, 1);
  std::filesystem::rename(other, database_);
  dialogs_.picks.push_back(QStringLiteral("Not now"));
  QTest::mouseClick(Button(u"cmdNext"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.asked.size() == 1; }));
  EXPECT_EQ(dialogs_.asked[0].title, QStringLiteral("Database file replaced"));
  EXPECT_THAT(dialogs_.asked[0].text.toStdString(), HasSubstr(database_));
  EXPECT_TRUE(dialogs_.errors.empty());  // the question, not the error's dialog besides it
  EXPECT_EQ(FieldText(kId), "1");        // nothing read from the file that was open
  dialogs_.picks.push_back(QStringLiteral("Open again"));
  QTest::mouseClick(Button(u"cmdLast"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.asked.size() == 2; }));
  EXPECT_EQ(Status(), "Row 1 of 6");
  QTest::mouseClick(Button(u"cmdLast"), Qt::LeftButton);
  EXPECT_EQ(FieldText(kEmployee), "E9");
  EXPECT_TRUE(dialogs_.errors.empty());
}

// Every text of the desk that names a database (the title, Help > About, the dialog of a
// database that fails to open) shows a server's name without its password, however the URI
// spells the password's key.
TEST_F(DeskTest, NoTextOfTheDeskShowsThePasswordOfAServerName) {
  Open();
  ASSERT_EQ(Status(), "Row 1 of 5");
  const std::string secret = "Hunter2Secret";
  database_engine::testing::TestDatabase server(database_engine::testing::Backend::kServer);
  database_engine::AppendExpenseRows(server.name(), [](database_engine::ExpenseRow&) {
    return false;  // the table alone
  });
  // The test server trusts its socket, so the password is never asked for.
  ASSERT_TRUE(desk_->OpenDatabase(server.name() + "&pass%77ord=" + secret))
      << dialogs_.errors.size();
  EXPECT_THAT(desk_->windowTitle().toStdString(), Not(HasSubstr(secret)));
  QAction* help = desk_->menuBar()->actions().value(desk_->menuBar()->actions().size() - 1);
  ASSERT_NE(help, nullptr);
  for (QAction* item : help->menu()->actions()) {
    if (item->text().contains(QStringLiteral("About"))) item->trigger();
  }
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_THAT(dialogs_.messages.back().text.toStdString(), HasSubstr("pass%77ord=***"));
  EXPECT_THAT(dialogs_.messages.back().text.toStdString(), Not(HasSubstr(secret)));
  // Nothing listens on port 1 of the loopback: the open fails at once, and its dialog names the
  // server as masked.
  dialogs_.errors.clear();
  EXPECT_FALSE(desk_->OpenDatabase("postgresql://clerk:" + secret +
                                   "@127.0.0.1:1/ledger?connect_timeout=2"));
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_THAT(dialogs_.errors[0].context.toStdString(), HasSubstr("clerk:***@"));
  EXPECT_THAT(dialogs_.errors[0].context.toStdString(), Not(HasSubstr(secret)));
  EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description), Not(HasSubstr(secret)));
  EXPECT_THAT(desk_->windowTitle().toStdString(), Not(HasSubstr(secret)));
}

// A named pipe that a print job writes its PDF into. Opening it for writing waits for a reader,
// so the job stands still at its first page until Release(); what it wrote then goes into
// `copy`. Were the job on the window's thread, nothing there could release it: after 30 s the
// pipe lets it go by itself, and released_late() says so.
class HeldPrintFile {
 public:
  HeldPrintFile(std::string pipe, std::string copy) : pipe_(std::move(pipe)) {
    EXPECT_EQ(mkfifo(pipe_.c_str(), 0600), 0) << pipe_;
    reader_ = std::thread([this, copy = std::move(copy)] {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        late_ = !released_.wait_for(lock, std::chrono::seconds(30), [&] { return release_; });
      }
      const int in = open(pipe_.c_str(), O_RDONLY);  // waits for the job's printer
      opened_ = true;
      std::ofstream out(copy, std::ios::binary);
      char buffer[65536];
      ssize_t got;
      while (in >= 0 && (got = read(in, buffer, sizeof buffer)) > 0) out.write(buffer, got);
      if (in >= 0) close(in);
    });
  }
  ~HeldPrintFile() { Finish(); }
  // Once the job has ended: the copy is whole. A reader still waiting for a writer (no job came)
  // is given an empty one, a bounded number of times.
  void Finish() {
    Release();
    for (int i = 0; i < 1000 && !opened_; ++i) {
      const int out = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
      if (out >= 0) close(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reader_.joinable()) reader_.join();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  bool released_late() {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
  }
  const std::string& pipe() const { return pipe_; }

 private:
  std::string pipe_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  bool late_ = false;
  std::atomic<bool> opened_{false};
  std::thread reader_;
};

// The pages of a PDF file, as pdfinfo counts them; 0 when it is no PDF.
int PdfPages(const std::string& path) {
  QProcess pdfinfo;
  pdfinfo.start(QStringLiteral("pdfinfo"), {QString::fromStdString(path)});
  if (!pdfinfo.waitForFinished(60000) || pdfinfo.exitCode() != 0) return 0;
  for (const QString& line : QString::fromUtf8(pdfinfo.readAllStandardOutput()).split('\n'))
    if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
  return 0;
}

// The print dialog answered as a person printing to a PDF file on A4 would answer it.
std::function<bool(QPrinter&)> PrintInto(const std::string& file, int* asked) {
  return [file, asked](QPrinter& printer) {
    ++*asked;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(file));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    return true;
  };
}

// File > Print ledger paints on a pool thread: the window's event loop goes on while the job
// waits at its first page (only a timer on the window's thread lets it go), other exports are
// refused meanwhile, and the printer gets the pages that the PDF export gives for the same view,
// as many as the status line says.
TEST_F(DeskTest, PrintingPaintsOffTheWindowsThreadTheSamePagesAsThePdfExport) {
  database_engine::CreateExpenseDatabase(database_);
  AddRowsAsAnotherProgram(database_, 300);
  HeldPrintFile held(folder_ + "/printer.pdf", folder_ + "/printed.pdf");
  int asked = 0;
  choose_printer_ = PrintInto(held.pipe(), &asked);
  Open();
  ASSERT_EQ(Status(), "Row 1 of 300");
  ASSERT_TRUE(desk_->ExportLedgerPdf(folder_ + "/exported.pdf"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 30000));
  const int pages = PdfPages(folder_ + "/exported.pdf");
  ASSERT_GT(pages, 2);  // the totals and the charts, then the rows over several pages

  int ticks_while_printing = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!desk_->exporting()) return;
    ++ticks_while_printing;
    held.Release();
  });
  tick.start();
  ASSERT_TRUE(desk_->PrintLedger());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(desk_->statusBar()->currentMessage().toStdString(),
            "Printing the ledger to " + held.pipe() + "…");
  // One at a time: neither an export nor a second print starts, and no printer is asked for;
  // the File menu's entries that would start one are greyed until it ends.
  EXPECT_FALSE(desk_->ExportLedger(folder_ + "/not-now.csv"));
  EXPECT_FALSE(desk_->PrintLedger());
  EXPECT_EQ(asked, 1);
  auto job_entries = [&] {
    QStringList enabled;
    QMenu* file = desk_->menuBar()->actions().value(0)->menu();
    for (QAction* action : file->actions()) {
      if (action->text().contains(QStringLiteral("ledger")) && action->isEnabled())
        enabled << action->text();
    }
    return enabled;
  };
  EXPECT_THAT(job_entries(), ::testing::IsEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 60000));
  EXPECT_EQ(job_entries().size(), 3) << job_entries().join(", ").toStdString();
  EXPECT_FALSE(held.released_late()) << "the window's thread did not turn while printing";
  EXPECT_GT(ticks_while_printing, 0);
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_EQ(desk_->statusBar()->currentMessage().toStdString(),
            "The report (" + std::to_string(pages) + " pages) printed to " + held.pipe());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/not-now.csv"));
  tick.stop();
  held.Finish();
  EXPECT_EQ(PdfPages(folder_ + "/printed.pdf"), pages);
}

// A printer that does not take the job is reported through the desk's dialogs; a desk closed
// while its print job waits is never told, and the job still ends its run.
TEST_F(DeskTest, APrintThatFailsIsShownAndADeskClosedMidPrintIsNotTouched) {
  database_engine::CreateExpenseDatabase(database_);
  AddRowsAsAnotherProgram(database_, 100);
  const std::string nowhere = folder_ + "/no-such-folder/printed.pdf";
  int asked = 0;
  choose_printer_ = PrintInto(nowhere, &asked);
  Open();
  bool written = true;
  QObject::connect(desk_.get(), &ExpenseDesk::exportFinished, [&](bool ok) { written = ok; });
  ASSERT_TRUE(desk_->PrintLedger());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desk_->exporting(); }, 30000));
  EXPECT_FALSE(written);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].context,
            QString::fromStdString("The ledger could not be printed to " + nowhere + "."));
  EXPECT_EQ(dialogs_.errors[0].number, 482);
  EXPECT_THAT(automation::Utf8FromUtf16(dialogs_.errors[0].description),
              HasSubstr("could not be opened for writing"));
  EXPECT_TRUE(desk_->statusBar()->currentMessage().isEmpty());

  // Declining the print dialog starts nothing.
  choose_printer_ = [&](QPrinter&) { return false; };
  desk_.reset();
  Open();
  EXPECT_FALSE(desk_->PrintLedger());
  EXPECT_FALSE(desk_->exporting());

  HeldPrintFile held(folder_ + "/printer.pdf", folder_ + "/printed.pdf");
  choose_printer_ = PrintInto(held.pipe(), &asked);
  desk_.reset();
  Open();
  ASSERT_TRUE(desk_->PrintLedger());
  desk_.reset();
  held.Release();
  testing::DeliverWhatWaits();  // joins the pool: the job has ended
  held.Finish();
  EXPECT_GT(PdfPages(folder_ + "/printed.pdf"), 1);
  EXPECT_EQ(dialogs_.errors.size(), 1u);
}

}  // namespace
}  // namespace container
