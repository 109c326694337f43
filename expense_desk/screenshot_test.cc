// The README's pictures of the desk and of its summary, drawn on the offscreen platform over a
// table of a year's varied expenses. Written to $SCREENSHOT_DIR when set (scripts/screenshots
// sets it to docs/), else beside the test's other files; the test checks that each picture shows
// what it should, so a picture that went blank or lost its summary fails here.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QImage>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <set>

#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/ledger_view.h"
#include "expense_desk/summary_view.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using automation::Variant;

// A year of expenses: every type, every month, amounts that vary.
void FillYear(const std::string& path, int rows) {
  static constexpr const char16_t* kTypes[] = {u"TRAVEL", u"MEALS", u"OFFICE", u"AUTO",
                                               u"TOLL/PARK"};
  static constexpr const char16_t* kWhat[] = {u"Train to the client workshop", u"Team lunch",
                                              u"Printer paper", u"Mileage to the warehouse",
                                              u"Airport parking"};
  database_engine::CreateExpenseDatabase(path);
  int next = 0;
  database_engine::AppendExpenseRows(path, [&](database_engine::ExpenseRow& row) {
    if (next == rows) return false;
    const int i = next++;
    const int type = (i * 7 + i / 5) % 5;
    const int64_t cents = 500 + (i * 7919) % (type == 0 ? 60000 : 12000);
    const int whole_days = (i * 365) / rows;  // through 2024
    const double day = 45292 + whole_days;
    row.expense_id.reset();
    row.columns = {Variant::String(i % 3 == 0   ? u"E1001"
                                   : i % 3 == 1 ? u"E1002"
                                                : u"E1003"),
                   Variant::String(kTypes[type]),
                   Variant::FromCurrency({cents * 100}),
                   Variant::String(kWhat[type]),
                   Variant::Date(day),
                   Variant::Date(day + 2.4)};
    return true;
  });
}

// Enough colours to be a drawn window rather than an empty one.
size_t Colours(const QImage& picture) {
  std::set<QRgb> seen;
  for (int y = 0; y < picture.height(); y += 3)
    for (int x = 0; x < picture.width(); x += 3) seen.insert(picture.pixel(x, y));
  return seen.size();
}

constexpr int kRows = 1000;

// Where the pictures go: $SCREENSHOT_DIR when set (scripts/screenshots), else the test's folder.
std::string PictureFolder(const std::string& folder) {
  const char* wanted = std::getenv("SCREENSHOT_DIR");
  return wanted && *wanted ? wanted : folder;
}

// The desk at 96 DPI and 1040×760 on a year of kRows expenses in `folder`, shown and counted;
// null (and a test failure) when its window never shows.
std::unique_ptr<ExpenseDesk> DeskOnAYear(const std::string& folder,
                                         testing::RecordingDialogs& dialogs) {
  FillYear(folder + "/expenses.db", kRows);
  DeskOptions options;
  options.database_path = folder + "/expenses.db";
  options.form_path = folder + "/desk.form";
  options.dialogs = &dialogs;
  options.dots_per_inch = 96;
  auto desk = std::make_unique<ExpenseDesk>(options);
  desk->resize(1040, 760);
  desk->show();
  if (!QTest::qWaitForWindowExposed(desk.get())) {
    ADD_FAILURE() << "the desk's window was never shown";
    return nullptr;
  }
  testing::SettledStatus(*desk);
  return desk;
}

TEST(DeskScreenshots, OfTheDeskAndTheSummary) {
  const std::string folder = testing::FreshFolder("DeskScreenshots");
  const std::string out = PictureFolder(folder);
  testing::RecordingDialogs dialogs;
  auto desk = DeskOnAYear(folder, dialogs);
  ASSERT_NE(desk, nullptr);
  for (int waited = 0; desk->summary().busy() && waited < 10000; waited += 5) QTest::qWait(5);
  QTest::qWait(50);
  ASSERT_TRUE(desk->summary().totals().has_value());
  EXPECT_EQ(desk->summary().totals()->all.count, kRows);
  EXPECT_EQ(desk->summary().totals()->by_month.size(), 12u);
  EXPECT_EQ(desk->status_text(), "Row 1 of 1,000");

  const QImage window = desk->grab().toImage();
  const QImage summary = desk->summary_dock()->grab().toImage();
  EXPECT_EQ(window.size(), QSize(1040, 760));
  EXPECT_GT(summary.height(), 150);
  EXPECT_GT(Colours(window), 20u);
  EXPECT_GT(Colours(summary), 10u);
  EXPECT_TRUE(window.save(QString::fromStdString(out + "/expense-desk.png"), "PNG"));
  EXPECT_TRUE(summary.save(QString::fromStdString(out + "/expense-summary.png"), "PNG"));
  EXPECT_TRUE(dialogs.errors.empty());
  desk.reset();
  testing::DeliverWhatWaits();
}

TEST(DeskScreenshots, OfTheLedger) {
  const std::string folder = testing::FreshFolder("LedgerScreenshot");
  const std::string out = PictureFolder(folder);
  testing::RecordingDialogs dialogs;
  auto desk = DeskOnAYear(folder, dialogs);
  ASSERT_NE(desk, nullptr);
  desk->ShowLedger();
  // Sorted by amount, highest first, and filtered to the train fares.
  desk->ledger().table()->sortByColumn(3, Qt::DescendingOrder);
  desk->ledger().search_field()->setText(QStringLiteral("train"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return desk->ledger().model().settled() &&
               desk->ledger().status_text().startsWith(QStringLiteral("200 expenses"));
      },
      10000))
      << desk->ledger().status_text().toStdString();
  QTest::qWait(50);
  EXPECT_TRUE(desk->ledger().model().IdAt(0).has_value());

  const QImage window = desk->grab().toImage();
  EXPECT_GT(Colours(window), 20u);
  EXPECT_TRUE(window.save(QString::fromStdString(out + "/expense-ledger.png"), "PNG"));
  EXPECT_TRUE(dialogs.errors.empty());
  desk.reset();
  testing::DeliverWhatWaits();
}

}  // namespace
}  // namespace container
