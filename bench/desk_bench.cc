// Speed of the expense desk at scale, on the offscreen platform: a click on the panel's Next and
// opening a database, each at 100,000 and 1,000,000 rows paired with the same at 1,000 rows,
// and the longest time a person's action holds the window at 1,000,000 rows while the desk's
// own readers (the row count, the summary) are at work. The tables are made by
// `expensedb create --rows N`.
//
//   desk_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// Each desk is the one a person uses: its components come from a registry of the run's own,
// the panel's buttons are clicked as widgets, and the events a click leaves are delivered
// inside the time measured (what the window does before it can answer the next input).
#include <sqlite3.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/host/loader.h"
#include "bench/expense_tables.h"
#include "bench/paired.h"
#include "container/form_canvas.h"
#include "container/host_widget.h"
#include "container/hosted_control.h"
#include "container/user_dialogs.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/summary_view.h"

namespace {

using bench::Goal;
using bench::Side;
using container::ExpenseDesk;
using container::RecordField;

constexpr int64_t kSmallTable = 1000;
constexpr int64_t kMiddleTable = 100000;
constexpr int64_t kLargeTable = 1000000;

// No person answers here: a delete is agreed to, and any error or message ends the run, since
// a figure measured past a failure would measure the failure.
class BenchDialogs final : public container::UserDialogs {
 public:
  void ShowError(const QString& context, const automation::ComError& error) override {
    throw std::runtime_error((context + ": " + container::FormatError(error)).toStdString());
  }
  void ShowMessage(const QString& title, const QString& text) override {
    throw std::runtime_error((title + ": " + text).toStdString());
  }
  bool Confirm(const QString&, const QString&) override { return true; }
  container::SaveChoice AskToSave(const QString&, const QString&) override {
    return container::SaveChoice::kDiscard;
  }
  int Ask(const container::Question& question) override {
    throw std::runtime_error((question.title + ": " + question.text).toStdString());
  }
};

void RegisterComponents() {
  static const bool registered = [] {
    setenv("AUTOMATION_REGISTRY", bench::DataFile("registry-desk-bench.txt").c_str(), 1);
    setenv("XDG_DATA_HOME", bench::DataDirectory().c_str(), 1);
    for (const char* path : {SPENDPANEL_PATH, LEDGERKIT_PATH, ECHOFRAME_PATH, CHIMEWATCH_PATH}) {
      automation::LoadedLibrary library = automation::LoadedLibrary::Open(path);
      if (automation::Failed(library.RegisterServer()))
        throw std::runtime_error(std::string("cannot register ") + path);
    }
    return true;
  }();
  (void)registered;
}

// Delivers what the window has queued (the status line, painting).
void Settle() {
  QCoreApplication::processEvents();
}

// Waits until the desk's row counter has answered everything asked of it (off the window's
// thread) and its answer has reached the status line.
void WaitForCount(ExpenseDesk& desk) {
  for (int waited = 0; desk.row_counter().busy(); ++waited) {
    if (waited > 60000) throw std::runtime_error("the row count never came");
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QCoreApplication::processEvents();
}

struct BenchDesk {
  explicit BenchDesk(const std::string& database) {
    RegisterComponents();
    container::DeskOptions options;
    options.database_path = database;
    options.form_path = bench::DataFile("desk-bench-unsaved.form");  // none: the built-in form
    options.dialogs = &dialogs;
    desk = std::make_unique<ExpenseDesk>(options);
    desk->resize(820, 470);
    desk->show();
    WaitForCount(*desk);
  }
  ~BenchDesk() {
    desk.reset();
    QCoreApplication::processEvents();
  }

  QPushButton* Button(const char16_t* name) {
    container::HostedControl* panel = desk->canvas().FindByProgId("Spendpanel.ctlExpenseDetail");
    container::HostedWidget* widget = panel ? panel->FindWidget(name) : nullptr;
    auto* button = widget ? qobject_cast<QPushButton*>(widget->widget()) : nullptr;
    if (button == nullptr) throw std::runtime_error("the desk's panel has no button");
    return button;
  }
  void Click(const char16_t* name) {
    Button(name)->click();
    Settle();
  }
  void FillIn() {
    container::RecordEditor& record = desk->record();
    record.SetText(RecordField::kEmployeeId, QStringLiteral("E4242"));
    record.SetText(RecordField::kExpenseType, QStringLiteral("MEALS"));
    record.SetText(RecordField::kAmountSpent, QStringLiteral("18.25"));
    record.SetText(RecordField::kDescription, QStringLiteral("Lunch on the road"));
    record.SetText(RecordField::kDatePurchased, QStringLiteral("6/3/2024"));
  }

  BenchDialogs dialogs;
  std::unique_ptr<ExpenseDesk> desk;
};

std::string Label(const char* what, int64_t rows) {
  return std::string(what) + ", " + bench::RowsText(rows);
}

// A click on Next; on the last rows the desk goes back to First (untimed), so that every timed
// click really moves.
Side NextClick(int64_t rows) {
  auto desk = std::make_shared<BenchDesk>(bench::TableOfRows(rows));
  auto clicks = std::make_shared<int64_t>(0);
  return bench::TimedWithSetup(
      Label("desk click on Next", rows),
      [desk, clicks, rows] {
        if (++*clicks % (rows - 1) == 0) {
          desk->Click(u"cmdFirst");
          WaitForCount(*desk->desk);
        }
      },
      [desk] { desk->Click(u"cmdNext"); });
}

// Opening the database (File > Open database): the panel bound, the first row shown, the window
// free again. The count arrives later from the worker; each open waits for the one before to
// have been counted, untimed.
Side Open(int64_t rows) {
  auto desk = std::make_shared<BenchDesk>(bench::TableOfRows(rows));
  const std::string path = bench::TableOfRows(rows);
  return bench::TimedWithSetup(
      Label("desk opening the database", rows), [desk] { WaitForCount(*desk->desk); },
      [desk, path] {
        desk->desk->OpenDatabase(path);
        Settle();
      });
}

// The same, until the status line shows the count.
Side OpenUntilCounted(int64_t rows) {
  auto desk = std::make_shared<BenchDesk>(bench::TableOfRows(rows));
  const std::string path = bench::TableOfRows(rows);
  return bench::Timed(Label("desk opening the database until the count shows", rows), [desk, path] {
    desk->desk->OpenDatabase(path);
    WaitForCount(*desk->desk);
  });
}

// One desk on its own copy of the large table, for the actions that change rows.
BenchDesk& LargeDesk() {
  static BenchDesk* desk = new BenchDesk(bench::CopyOfTable(kLargeTable, "desk-bench-actions.db"));
  return *desk;
}

// The desk's readers at work, as they are a moment after a change: the row count asked again
// (after a change of the panel's connection the worker's count is taken afresh) and the summary
// walking the table. An action that changes rows commits while they read.
void StartBackgroundReaders(BenchDesk& desk) {
  WaitForCount(*desk.desk);
  desk.desk->row_counter().Recount();
  if (!desk.desk->summary().busy()) desk.desk->form().RefreshSummary();
}

// The longest blocks of one action: each of `kRounds` rounds runs it `kTimes` times (each after
// an untimed `before`) and keeps the longest. The median of the rounds' longest is the figure a
// passing stall of the machine cannot move; the longest of all is shown beside it.
constexpr int kRounds = 5;
constexpr int kTimes = 20;

struct Blocks {
  double median_ms = 0;
  double longest_ms = 0;
};

Blocks MeasureBlocks(const std::function<void()>& before, const std::function<void()>& action) {
  std::vector<double> longest(kRounds, 0);
  for (double& round : longest) {
    for (int i = 0; i < kTimes; ++i) {
      before();
      const auto start = bench::Clock::now();
      action();
      const auto took = bench::Clock::now() - start;
      round = std::max(round, std::chrono::duration<double, std::milli>(took).count());
    }
  }
  std::sort(longest.begin(), longest.end());
  return {longest[kRounds / 2], longest.back()};
}

// A bare commit of one new row on the desk's file, as the panel's New makes one: the flush to
// disk that no window showing a durable change can be quicker than.
class RawInsert {
 public:
  explicit RawInsert(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(handle_, 10000);
    Exec("PRAGMA synchronous = FULL");
    if (sqlite3_prepare_v2(handle_,
                           "INSERT INTO Expenses (EmployeeId, ExpenseType, AmountSpent, "
                           "Description, DatePurchased, DateSubmitted) VALUES ('E4242', 'MEALS', "
                           "182500, 'Lunch on the road', '2024-06-03 00:00:00', "
                           "'2024-06-04 09:30:00')",
                           -1, &insert_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(handle_));
  }
  ~RawInsert() {
    sqlite3_finalize(insert_);
    sqlite3_close(handle_);
  }
  void Commit() {
    Exec("BEGIN IMMEDIATE");
    const int code = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (code != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(handle_);
      sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw std::runtime_error(message);
    }
    Exec("COMMIT");
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(handle_));
  }
  sqlite3* handle_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// The desk's New beside that bare commit on the same file, the desk's readers at rest: what the
// desk adds to the flush.
std::pair<Side, Side> NewBesideBareCommit() {
  BenchDesk& desk = LargeDesk();
  auto raw = std::make_shared<RawInsert>(desk.desk->database_path());
  return std::pair(bench::TimedWithSetup(
                       "desk click on New, 1,000,000 rows",
                       [&desk] {
                         WaitForCount(*desk.desk);
                         desk.FillIn();
                       },
                       [&desk] { desk.Click(u"cmdNew"); }),
                   bench::Timed("one-row insert committed by SQLite itself, same file",
                                [raw] { raw->Commit(); }));
}

void AddLongestBlocks(bench::Suite& suite) {
  // Each action is measured once and gives both figures, whichever of the two runs first.
  auto add = [&suite](const char* what, std::function<Blocks()> measure) {
    auto measured = std::make_shared<std::optional<Blocks>>();
    auto blocks = [measured, measure] {
      if (!*measured) *measured = measure();
      return **measured;
    };
    const std::string name = std::string("Desk: longest block of the window by ") + what;
    suite.AddFigure(name + ", 1,000,000 rows, median of " + std::to_string(kRounds) + " rounds",
                    "ms", Goal::AtMost(50), [blocks] { return blocks().median_ms; });
    suite.AddFigure(name + ", 1,000,000 rows, longest of " + std::to_string(kRounds) + " rounds",
                    "ms", Goal::AtMost(50), [blocks] { return blocks().longest_ms; });
  };
  auto click = [](const char16_t* button) {
    return [button] {
      BenchDesk& desk = LargeDesk();
      return MeasureBlocks([&desk] { StartBackgroundReaders(desk); },
                           [&desk, button] { desk.Click(button); });
    };
  };
  add("First", click(u"cmdFirst"));
  add("Last", click(u"cmdLast"));
  add("Next", click(u"cmdNext"));
  add("Prev", click(u"cmdPrev"));
  add("New", [] {
    BenchDesk& desk = LargeDesk();
    return MeasureBlocks(
        [&desk] {
          StartBackgroundReaders(desk);
          desk.FillIn();
        },
        [&desk] { desk.Click(u"cmdNew"); });
  });
  add("Update", [] {
    BenchDesk& desk = LargeDesk();
    // Each update writes a description the row does not hold yet, so that every one commits.
    auto updates = std::make_shared<int>(0);
    return MeasureBlocks(
        [&desk, updates] {
          StartBackgroundReaders(desk);
          desk.desk->record().SetText(RecordField::kDescription,
                                      QStringLiteral("Updated %1").arg(++*updates));
        },
        [&desk] { desk.Click(u"cmdUpdate"); });
  });
  add("Delete", [] {
    BenchDesk& desk = LargeDesk();
    // Each delete removes a row that a New made first, so the table keeps its size.
    return MeasureBlocks(
        [&desk] {
          desk.FillIn();
          desk.Click(u"cmdNew");
          StartBackgroundReaders(desk);
        },
        [&desk] { desk.Click(u"cmdDelete"); });
  });
  suite.AddPair("Desk New / a bare one-row commit on the same file", Goal::Stated(),
                NewBesideBareCommit, bench::Options{.rounds = 9, .round_ms = 100});
  add("opening the database", [] {
    BenchDesk& desk = LargeDesk();
    const std::string path = desk.desk->database_path();
    return MeasureBlocks([&desk] { StartBackgroundReaders(desk); },
                         [&desk, path] {
                           desk.desk->OpenDatabase(path);
                           Settle();
                         });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  bench::Suite suite("desk_bench", argc, argv);

  for (int64_t rows : {kMiddleTable, kLargeTable}) {
    suite.AddPair("Desk click on Next, " + bench::RowsText(rows) + " / 1,000 rows",
                  Goal::RatioAtMost(1.5),
                  [rows] { return std::pair(NextClick(rows), NextClick(kSmallTable)); });
  }
  for (int64_t rows : {kMiddleTable, kLargeTable}) {
    suite.AddPair("Desk open, " + bench::RowsText(rows) + " / 1,000 rows", Goal::RatioAtMost(1.5),
                  [rows] { return std::pair(Open(rows), Open(kSmallTable)); });
  }
  suite.AddPair(
      "Desk open until the count shows, 1,000,000 / 1,000 rows", Goal::Stated(),
      [] { return std::pair(OpenUntilCounted(kLargeTable), OpenUntilCounted(kSmallTable)); },
      bench::Options{.rounds = 7, .round_ms = 100});
  AddLongestBlocks(suite);
  return suite.Run();
}
