// Speed of the expense desk at scale, on the offscreen platform: a click on the panel's Next and
// opening a database, each at 100,000 and 1,000,000 rows paired with the same at 1,000 rows,
// and the longest time a person's action holds the window at 1,000,000 rows while the desk's
// own readers (the row count, the summary) are at work; the ledger at 1,000,000 rows (scrolling,
// a filter and a sort, another program's commits, idle CPU, the panel's moves) and the desk's
// peak memory with the ledger scrolled over every row against the same at 1,000 rows. The
// tables are made by `expensedb create --rows N`.
//
//   desk_bench [--filter=TEXT] [--rounds=N] [--round-ms=N] [--list]
//
// The memory and the idle CPU time are those of a child: the program runs itself with a hidden
// argument, --scrolled-desk-child=ROWS, which does the scrolling in a process of its own and
// prints its peak resident size, or --idle-desk-child=ROWS, which sits idle a minute and prints
// the CPU time it took (in this process the other figures' desks stay open, and their memory and
// timers would count too).
//
// Each desk is the one a person uses: its components come from a registry of the run's own,
// the panel's buttons are clicked as widgets, and the events a click leaves are delivered
// inside the time measured (what the window does before it can answer the next input).
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDockWidget>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "expense_desk/ledger_view.h"
#include "expense_desk/panel_mover.h"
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
  using container::UserDialogs::ShowError;
  void ShowError(const QString& context, const automation::ComError& error,
                 const QString&) override {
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
  auto add = [&suite](const char* what, const std::function<Blocks()>& measure) {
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
  // New while the ledger, sorted by description, reads its rows in view: on a file no index
  // orders them, so each such page reads the whole table, and a commit waits for every reader
  // of the file.
  add("New while the ledger reads in description order", [] {
    BenchDesk& desk = LargeDesk();
    container::LedgerView& ledger = desk.desk->ledger();
    // A window of its own, large enough to show a page of rows.
    desk.desk->ledger_dock()->setFloating(true);
    desk.desk->ledger_dock()->resize(900, 500);
    desk.desk->ledger_dock()->show();
    ledger.table()->sortByColumn(4, Qt::AscendingOrder);
    auto settled = [&ledger] {
      for (int i = 0; i < 60000 && ledger.source().busy(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    settled();
    const Blocks blocks = MeasureBlocks(
        [&desk, &ledger, &settled] {
          settled();
          desk.FillIn();
          ledger.model().Refresh();
          // The page's read under way on the ledger's worker.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        [&desk] { desk.Click(u"cmdNew"); });
    ledger.table()->sortByColumn(0, Qt::AscendingOrder);
    settled();
    desk.desk->ledger_dock()->hide();
    desk.desk->ledger_dock()->setFloating(false);
    return blocks;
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

// The ledger at 1,000,000 rows: how long the window is held while it scrolls (the longest
// single pass of the event loop, painting included), the time to the first page of a filter and
// of a sort, the time from another program's commit to the ledger showing it, the desk's CPU
// while it sits idle, and the panel's moves to a row chosen in the ledger.
class LedgerBench {
 public:
  explicit LedgerBench(int64_t rows = kLargeTable) : desk_(bench::TableOfRows(rows)) {
    desk_.desk->resize(1400, 800);
    desk_.desk->ShowLedger();
    if (!PumpUntil([&] { return Ledger().model().settled(); }, 60000))
      throw std::runtime_error("the ledger never showed its rows");
  }

  container::LedgerView& Ledger() { return desk_.desk->ledger(); }
  QTableView* Table() { return Ledger().table(); }

  // One pass of the event loop, timed: the longest so far is kept.
  void Pump() {
    const auto start = bench::Clock::now();
    QCoreApplication::processEvents();
    longest_ms_ = std::max(longest_ms_, Ms(bench::Clock::now() - start));
  }
  template <class Done>
  bool PumpUntil(Done done, int limit_ms) {
    const auto until = bench::Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
      if (bench::Clock::now() > until) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Pump();
    return true;
  }
  void ResetLongest() { longest_ms_ = 0; }
  double longest_ms() const { return longest_ms_; }
  static double Ms(bench::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }

  // The rows in view all shown (their pages read).
  bool ViewFilled() {
    const int first = Table()->rowAt(0);
    const int last = Table()->rowAt(Table()->viewport()->height() - 1);
    const int end = last < 0 ? Ledger().model().rowCount() - 1 : last;
    return first >= 0 && Ledger().model().IdAt(first) && Ledger().model().IdAt(end);
  }
  void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
  }
  void Home() {
    Table()->scrollToTop();
    PumpUntil([&] { return ViewFilled(); }, 30000);
  }

  BenchDesk desk_;
  double longest_ms_ = 0;
};

LedgerBench& TheLedger() {
  static LedgerBench* ledger = new LedgerBench;
  return *ledger;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Three ways a person scrolls the ledger from its first row: the scroll bar dragged to the end
// in 100 steps, Page Down held for 300 pages, Ctrl+End. Each returns once the move is made; the
// rows it reached may still be on their way.
void DragToTheEnd(LedgerBench& ledger) {
  QScrollBar* bar = ledger.Table()->verticalScrollBar();
  for (int step = 1; step <= 100; ++step) {
    bar->setValue(static_cast<int>(int64_t{bar->maximum()} * step / 100));
    for (int i = 0; i < 3; ++i) {
      ledger.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
}
void HoldPageDown(LedgerBench& ledger) {
  ledger.Table()->setFocus();
  for (int i = 0; i < 300; ++i) {
    ledger.Key(ledger.Table(), Qt::Key_PageDown);
    ledger.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // key repeat
  }
}
void PressCtrlEnd(LedgerBench& ledger) {
  ledger.Table()->setFocus();
  ledger.Key(ledger.Table(), Qt::Key_End, Qt::ControlModifier);
}

// One scroll from the first row until the rows it reached are shown; gives the longest pass of
// the event loop on the way.
double ScrollFromTheTop(LedgerBench& ledger, const char* how,
                        const std::function<void(LedgerBench&)>& move) {
  ledger.Home();
  ledger.ResetLongest();
  move(ledger);
  if (!ledger.PumpUntil([&] { return ledger.ViewFilled(); }, 60000))
    throw std::runtime_error(std::string("the rows in view never showed after ") + how);
  return ledger.longest_ms();
}

// The hidden argument with which desk_bench runs itself as the child whose peak memory is
// measured: "--scrolled-desk-child=ROWS"; it prints that peak, in MiB.
constexpr const char* kScrolledDeskChild = "--scrolled-desk-child=";

// The child: the desk on the table of `rows` rows, its ledger shown and scrolled from the first
// row to the last all three ways, then left until its readers (the count, the summary) are
// done, so that nothing the desk would still take is missed.
int RunScrolledDesk(int64_t rows) {
  LedgerBench ledger(rows);
  ScrollFromTheTop(ledger, "the drag", DragToTheEnd);
  ScrollFromTheTop(ledger, "Page Down", HoldPageDown);
  ScrollFromTheTop(ledger, "Ctrl+End", PressCtrlEnd);
  ExpenseDesk& desk = *ledger.desk_.desk;
  if (!ledger.PumpUntil([&] { return !desk.summary().busy() && !desk.row_counter().busy(); },
                        60000))
    throw std::runtime_error("the desk's readers never finished");
  // Its own peak, read here: the one wait4 gives of a child counts the parent's size at the fork
  // too (the kernel keeps the larger of the two across exec), and this benchmark's process holds
  // the desks of the figures before.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) throw std::runtime_error("no /proc/self/status");
  char line[256];
  long peak_kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1) break;
  }
  std::fclose(status);
  if (peak_kib < 0) throw std::runtime_error("no VmHWM in /proc/self/status");
  std::printf("%.3f\n", static_cast<double>(peak_kib) / 1024);
  return 0;
}

// The hidden argument with which desk_bench runs itself as the idle desk whose CPU time is
// measured: "--idle-desk-child=ROWS". A process of its own, since this one keeps the other
// figures' desks open, whose timers and readers would count too.
constexpr const char* kIdleDeskChild = "--idle-desk-child=";

// The child: the desk on the table of `rows` rows, its ledger shown at the top and what it had
// to read done, then a minute of its own event loop; prints the CPU time the process took in
// that minute, in ms.
int RunIdleDesk(int64_t rows) {
  LedgerBench ledger(rows);
  ledger.Home();
  ExpenseDesk& desk = *ledger.desk_.desk;
  if (!ledger.PumpUntil([&] { return !desk.summary().busy() && !desk.row_counter().busy(); },
                        60000))
    throw std::runtime_error("the desk's readers never finished");
  ledger.PumpUntil([] { return false; }, 1000);  // what was left to do is done
  auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu();
  const auto start = bench::Clock::now();
  QEventLoop loop;
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  const double wall = std::chrono::duration<double>(bench::Clock::now() - start).count();
  std::printf("%.3f\n", (cpu() - cpu_before) / wall * 60 * 1000);
  return 0;
}

// What the program run as itself with `argument` (one of the hidden ones above) prints: its
// figure. The table of `rows` rows is made here first, in the run's directory, which the child
// is told of, so that the child only opens it.
double FigureOfChild(const std::string& argument, int64_t rows) {
  bench::TableOfRows(rows);
  setenv("BENCH_DATA", bench::DataDirectory().c_str(), 1);
  int output[2];
  if (::pipe(output) != 0) throw std::runtime_error("no pipe for " + argument);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string self = "/proc/self/exe", with_rows = argument + std::to_string(rows);
  char* arguments[] = {self.data(), with_rows.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    throw std::runtime_error(with_rows + " did not start: " + std::string(strerror(spawned)));
  }
  std::string printed;
  char buffer[256];
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    printed.append(buffer, static_cast<size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || printed.empty())
    throw std::runtime_error(with_rows + " failed (status " + std::to_string(status) + ")");
  return std::stod(printed);
}

void AddLedgerFigures(bench::Suite& suite) {
  // Scrolling from the first row to the last, three ways; the longest pass of the event loop
  // from the start until the last rows are shown.
  auto scroll = [](const char* how, void (*move)(LedgerBench&)) {
    return [how, move] { return ScrollFromTheTop(TheLedger(), how, move); };
  };
  suite.AddFigure("Ledger scroll bar dragged to the end, 1,000,000 rows, longest block", "ms",
                  Goal::AtMost(50), scroll("the drag", DragToTheEnd));
  suite.AddFigure("Ledger Page Down held (300 pages), 1,000,000 rows, longest block", "ms",
                  Goal::AtMost(50), scroll("Page Down", HoldPageDown));
  suite.AddFigure("Ledger Ctrl+End, 1,000,000 rows, longest block", "ms", Goal::AtMost(50),
                  scroll("Ctrl+End", PressCtrlEnd));

  // The desk's memory as a person who scrolled over every row finds it, against the same desk
  // on a table a thousand times smaller: the peak resident size of a child that does the
  // scrolling. Rounds alternate which table goes first; the figure is their median difference.
  suite.AddFigure(
      "Desk memory with the ledger scrolled over every row, 1,000,000 rows less 1,000 rows", "MiB",
      Goal::AtMost(64), [] {
        std::vector<double> differences;
        for (int round = 0; round < 3; ++round) {
          double large = 0, small = 0;
          if (round % 2 == 0) {
            large = FigureOfChild(kScrolledDeskChild, kLargeTable);
            small = FigureOfChild(kScrolledDeskChild, kSmallTable);
          } else {
            small = FigureOfChild(kScrolledDeskChild, kSmallTable);
            large = FigureOfChild(kScrolledDeskChild, kLargeTable);
          }
          std::printf("    peak %.1f MiB at %s, %.1f MiB at %s\n", large,
                      bench::RowsText(kLargeTable).c_str(), small,
                      bench::RowsText(kSmallTable).c_str());
          differences.push_back(large - small);
        }
        return Median(differences);
      });

  // What the ledger keeps: the desk's resident memory after the scroll bar was dragged over
  // every page of the 1,000,000 rows, beyond what it was with the first page shown.
  suite.AddFigure("Ledger memory growth after a drag over every page, 1,000,000 rows", "MiB",
                  Goal::AtMost(64), [] {
                    LedgerBench& ledger = TheLedger();
                    ledger.Home();
                    auto resident_mib = [] {
                      long pages = 0, resident = 0;
                      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
                        std::fclose(statm);
                      }
                      return static_cast<double>(resident) * 4096 / (1024 * 1024);
                    };
                    const double before = resident_mib();
                    QScrollBar* bar = ledger.Table()->verticalScrollBar();
                    const int pages = ledger.Ledger().model().rowCount() /
                                      static_cast<int>(container::LedgerModel::kPageRows);
                    for (int page = 0; page <= pages; page += 7) {
                      bar->setValue(static_cast<int>(int64_t{bar->maximum()} * page / pages));
                      ledger.PumpUntil([&] { return ledger.ViewFilled(); }, 30000);
                    }
                    return resident_mib() - before;
                  });

  // From the change to the first page and the count shown (the typing pause included).
  auto first_page = [](const std::function<void(LedgerBench&)>& change,
                       const std::function<void(LedgerBench&)>& undo) {
    return [change, undo] {
      LedgerBench& ledger = TheLedger();
      std::vector<double> times;
      for (int round = 0; round < 5; ++round) {
        ledger.Home();
        const auto start = bench::Clock::now();
        change(ledger);
        ledger.PumpUntil([&] { return !ledger.Ledger().model().settled(); }, 2000);
        if (!ledger.PumpUntil([&] { return ledger.Ledger().model().settled(); }, 60000))
          throw std::runtime_error("the ledger never answered");
        times.push_back(LedgerBench::Ms(bench::Clock::now() - start));
        undo(ledger);
        ledger.PumpUntil([&] { return ledger.Ledger().model().settled(); }, 60000);
      }
      return Median(times);
    };
  };
  suite.AddFigure("Ledger filter typed (\"taxi\") to its first page and count, 1,000,000 rows",
                  "ms", Goal::AtMost(1000),
                  first_page(
                      [](LedgerBench& ledger) {
                        for (int key : {Qt::Key_T, Qt::Key_A, Qt::Key_X, Qt::Key_I}) {
                          QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                                          QString(QChar(key).toLower()));
                          QApplication::sendEvent(ledger.Ledger().search_field(), &press);
                          ledger.Pump();
                        }
                      },
                      [](LedgerBench& ledger) { ledger.Ledger().search_field()->clear(); }));
  suite.AddFigure(
      "Ledger sort by Description (a header click) to its first page, 1,000,000 rows", "ms",
      Goal::AtMost(1000),
      first_page([](LedgerBench& ledger) { ledger.Table()->sortByColumn(4, Qt::AscendingOrder); },
                 [](LedgerBench& ledger) { ledger.Table()->sortByColumn(0, Qt::AscendingOrder); }));

  // Another program's commit to a row in view, until the ledger shows it.
  auto latencies = std::make_shared<std::vector<double>>();
  auto measure_latencies = [latencies] {
    if (!latencies->empty()) return;
    LedgerBench& ledger = TheLedger();
    ledger.Home();
    sqlite3* other = nullptr;
    sqlite3_open_v2(bench::TableOfRows(kLargeTable).c_str(), &other, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(other, 10000);
    const std::string original =
        ledger.Ledger().model().index(1, 4).data().toString().toStdString();
    for (int round = 0; round < 21; ++round) {
      const std::string text = "Changed elsewhere " + std::to_string(round);
      const std::string sql =
          "UPDATE Expenses SET Description = '" + text + "' WHERE ExpenseID = 2";
      // Between commits, a pause as between people's changes.
      ledger.PumpUntil([] { return false; }, 200);
      if (sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(other));
      const auto committed = bench::Clock::now();
      if (!ledger.PumpUntil(
              [&] {
                return ledger.Ledger().model().index(1, 4).data().toString().toStdString() == text;
              },
              10000))
        throw std::runtime_error("the change never showed");
      latencies->push_back(LedgerBench::Ms(bench::Clock::now() - committed));
    }
    sqlite3_stmt* put_back = nullptr;
    sqlite3_prepare_v2(other, "UPDATE Expenses SET Description = ?1 WHERE ExpenseID = 2", -1,
                       &put_back, nullptr);
    sqlite3_bind_text(put_back, 1, original.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(put_back);
    sqlite3_finalize(put_back);
    sqlite3_close(other);
  };
  suite.AddFigure("Ledger another program's commit until shown, 1,000,000 rows, median of 21", "ms",
                  Goal::AtMost(300), [latencies, measure_latencies] {
                    measure_latencies();
                    return Median(*latencies);
                  });
  suite.AddFigure("Ledger another program's commit until shown, 1,000,000 rows, longest of 21",
                  "ms", Goal::AtMost(1000), [latencies, measure_latencies] {
                    measure_latencies();
                    return *std::max_element(latencies->begin(), latencies->end());
                  });

  // The desk idle, its ledger shown, for a minute of its own event loop: the CPU time it took
  // (0.1% of the minute is 60 ms), in a process that holds that one desk alone.
  suite.AddFigure("Desk idle with the ledger shown, CPU time over 60 s", "ms", Goal::AtMost(60),
                  [] { return FigureOfChild(kIdleDeskChild, kLargeTable); });

  // The panel brought to a row `distance` rows from where it stands (the first row), by the
  // ledger's Enter: until the record shows it.
  auto move = [](int64_t distance) {
    return [distance] {
      LedgerBench& ledger = TheLedger();
      std::vector<double> times;
      for (int round = 0; round < 3; ++round) {
        ledger.desk_.Click(u"cmdFirst");
        WaitForCount(*ledger.desk_.desk);
        container::PanelMover& mover = ledger.desk_.desk->panel_mover();
        bool done = false;
        const QMetaObject::Connection connection = QObject::connect(
            &mover, &container::PanelMover::finished, [&done](bool) { done = true; });
        const auto start = bench::Clock::now();
        mover.MoveTo(1 + distance);
        if (!ledger.PumpUntil([&] { return done; }, 600000))
          throw std::runtime_error("the move never ended");
        times.push_back(LedgerBench::Ms(bench::Clock::now() - start));
        QObject::disconnect(connection);
        if (ledger.desk_.desk->form().PanelRowId() != 1 + distance)
          throw std::runtime_error("the move ended elsewhere");
      }
      return Median(times);
    };
  };
  suite.AddFigure("Ledger Enter: the panel moved 1,000 rows, 1,000,000 rows", "ms",
                  Goal::AtMost(100), move(1000));
  suite.AddFigure("Ledger Enter: the panel moved 50,000 rows, 1,000,000 rows", "ms",
                  Goal::AtMost(1000), move(50000));
  suite.AddFigure("Ledger Enter: the panel moved 500,000 rows, 1,000,000 rows (progress shown)",
                  "ms", Goal::Stated(), move(500000));
}

}  // namespace

// A throw ends the run with its text (std::terminate), the report a failed benchmark needs.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  if (argc == 2 && std::string(argv[1]).rfind(kScrolledDeskChild, 0) == 0)
    return RunScrolledDesk(std::atoll(argv[1] + std::strlen(kScrolledDeskChild)));
  if (argc == 2 && std::string(argv[1]).rfind(kIdleDeskChild, 0) == 0)
    return RunIdleDesk(std::atoll(argv[1] + std::strlen(kIdleDeskChild)));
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
  AddLedgerFigures(suite);
  return suite.Run();
}
