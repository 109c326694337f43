/*
 * Adds up a database's expenses on the global thread pool and draws the result as two bar charts,
 * a list of figures and a headline. Refresh starts a walk, the walk posts its result back to the
 * window's thread, and Deliver either drops it or stores it and calls Show. Show rebuilds the
 * whole display from path_, totals_ and error_, so these must be set before it runs. Three things
 * are shared with a walk or checked against it: a stop flag that ends it early, a generation
 * number that rejects late answers, and a mailbox that tells whether the view still lives.
 */
#include "expense_desk/summary_view.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QScrollBar>
#include <QStyle>
#include <QThreadPool>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

#include "automation/error.h"
#include "container/qt_text.h"
#include "expense_desk/record_editor.h"

namespace container {

namespace {

// The chart by month shows the latest months only; the list below it has them all.
constexpr size_t kMonthsCharted = 12;

// 125000 becomes 12.5. The double serves the bars only; the figures are written from the exact
// amount.
double Units(automation::Currency amount) {
  return static_cast<double>(amount.ten_thousandths) / 10000.0;
}

QChart* NewChart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

// The view takes ownership of the chart, so the pointers kept in SummaryView must not be deleted
// there.
QChartView* NewChartView(QChart* chart) {
  auto* view = new QChartView(chart);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(240, 180);
  return view;
}

// Replaces the chart's bars with one bar for each label.
void Chart(QChart* chart, const QStringList& labels, const QList<qreal>& values) {
  // This deletes the old series and their bar sets, but an axis taken out with removeAxis belongs
  // to the caller and has to be deleted here. The loop runs over a copy of the list, so removing
  // while looping is fine.
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  auto* set = new QBarSet(QStringLiteral("Amount spent"));
  // Values and labels are paired by position, so both lists must have the same length and order.
  set->append(values);
  auto* series = new QBarSeries;
  series->append(set);
  // The series and each axis must be in the chart before attachAxis can join them.
  chart->addSeries(series);
  auto* categories = new QBarCategoryAxis;
  categories->append(labels);
  // Small enough for "TOLL/PARK" under its bar, and shown whole.
  QFont small = categories->labelsFont();
  small.setPointSizeF(7);
  categories->setLabelsFont(small);
  categories->setTruncateLabels(false);
  chart->addAxis(categories, Qt::AlignBottom);
  series->attachAxis(categories);
  auto* amounts = new QValueAxis;
  // An empty list has no highest or lowest element to dereference, so 0 stands in. The range set
  // below includes zero: amounts of 100 and -30 give -30 to 100 before rounding.
  const qreal highest = values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
  const qreal lowest = values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
  amounts->setRange(std::min<qreal>(0, lowest), std::max<qreal>(1, highest));
  amounts->applyNiceNumbers();
  amounts->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(amounts, Qt::AlignLeft);
  series->attachAxis(amounts);
}

// A row of the figures: the label, the amount as money and the count, both right-aligned.
// Each column as wide as its widest text in any row, not only the rows in view (which is all
// that the header's own fit to contents measures), and the list as wide as its columns: the
// count is never scrolled out of sight.
void FitFigureColumns(QTreeWidget& figures) {
  const QFontMetrics metrics(figures.font());
  const int padding = 2 * figures.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
  std::vector<int> widths(static_cast<size_t>(figures.columnCount()), 0);
  // Widens each column to fit this item's text. Only column 0 gets the indent, since the tree's
  // branches are drawn there.
  auto fit = [&](const QTreeWidgetItem& item, int indent) {
    for (int column = 0; column < figures.columnCount(); ++column)
      widths[static_cast<size_t>(column)] = std::max(
          widths[static_cast<size_t>(column)],
          metrics.horizontalAdvance(item.text(column)) + padding + (column == 0 ? indent : 0));
  };
  fit(*figures.headerItem(), 0);
  for (QTreeWidgetItemIterator it(&figures); *it; ++it) {
    // Top-level items are indented one step too, for their expand arrow. "By month" has depth 1
    // and a month under it depth 2, so with an indentation of 20 the month needs 40 extra pixels.
    int depth = 1;
    for (const QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) ++depth;
    fit(**it, depth * figures.indentation());
  }
  // Room for the scroll bar is counted even while it is hidden, so that its appearance does not
  // cover the last column.
  int total = 2 * figures.frameWidth() + figures.verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < figures.columnCount(); ++column) {
    figures.header()->resizeSection(column, widths[static_cast<size_t>(column)]);
    total += widths[static_cast<size_t>(column)];
  }
  figures.setMinimumWidth(total);
}

// Passing the group as parent appends the row and hands over its ownership, so clearing the tree
// frees it.
void AddFigure(QTreeWidgetItem* group, const QString& label, const Total& total) {
  auto* row = new QTreeWidgetItem(group, {label, MoneyText(total.amount),
                                          QLocale(QLocale::English, QLocale::UnitedStates)
                                              .toString(static_cast<qlonglong>(total.count))});
  row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace

// The mailbox is held by shared pointer because a walk may outlast the view and still has to lock
// the mutex.
SummaryView::SummaryView(QWidget* parent) : QWidget(parent), mailbox_(std::make_shared<Mailbox>()) {
  setObjectName(QStringLiteral("expenseSummary"));
  mailbox_->view = this;
  headline_ = new QLabel;
  headline_->setObjectName(QStringLiteral("summaryHeadline"));
  by_type_ = NewChart(QStringLiteral("By expense type"));
  by_month_ = NewChart(QStringLiteral("By month of purchase"));
  figures_ = new QTreeWidget;
  figures_->setObjectName(QStringLiteral("summaryFigures"));
  figures_->setColumnCount(3);
  figures_->setHeaderLabels(
      {QStringLiteral("Total"), QStringLiteral("Amount spent"), QStringLiteral("Expenses")});
  // A stretched last section would override the width that FitFigureColumns gives it.
  figures_->header()->setStretchLastSection(false);

  auto* charts = new QHBoxLayout;
  charts->addWidget(NewChartView(by_type_), 1);
  charts->addWidget(NewChartView(by_month_), 1);
  charts->addWidget(figures_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(headline_);
  layout->addLayout(charts, 1);
  // Clear calls Show, which uses the headline, the list and both charts, so it comes after they
  // are all made.
  Clear();
}

// Does not wait for the walk. Once the mutex is held, a walk has either posted its answer already,
// and Qt discards that event with the view, or it will find a null view and post nothing.
SummaryView::~SummaryView() {
  if (stop_) stop_->store(true);
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->view = nullptr;
}

void SummaryView::Clear() {
  if (stop_) stop_->store(true);
  stop_.reset();
  // Makes the answer of a walk already under way too old to show. pending_ is left alone, because
  // that walk still reports to Deliver, so busy() stays true until it has.
  ++generation_;
  path_.clear();
  totals_.reset();
  error_.clear();
  Show();
}

void SummaryView::Refresh(const std::string& path) {
  // The walk running now answers a question nobody asks any more.
  if (stop_) stop_->store(true);
  // Each walk gets a flag of its own. Resetting the old one to false could let the stopped walk
  // carry on.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  path_ = path;
  const uint64_t generation = ++generation_;
  ++pending_;
  // Earlier totals stay on screen until the new answer comes, so the headline changes only when
  // there are none.
  if (!totals_) headline_->setText(QStringLiteral("Adding up the expenses\u2026"));
  // The walk takes copies and shared pointers, not `this`, since the view may be gone by the time
  // it runs.
  QThreadPool::globalInstance()->start([mailbox = mailbox_, stop = stop_, path, generation] {
    std::optional<ExpenseTotals> totals;
    QString error;
    try {
      totals = TotalExpenses(path, stop.get());
    } catch (const automation::ComError& failure) {
      error = QString::fromStdU16String(failure.description());
    }
    // The lock is held until the call is posted, so the view cannot be destroyed between the check
    // and the post. The call is queued: Deliver runs later on the view's thread, not under this
    // lock.
    std::lock_guard lock(mailbox->mutex);
    if (mailbox->view == nullptr) return;
    SummaryView* view = mailbox->view;
    QMetaObject::invokeMethod(
        view,
        [view, generation, totals = std::move(totals), error] {
          view->Deliver(generation, totals, error);
        },
        Qt::QueuedConnection);
  });
}

void SummaryView::Deliver(uint64_t generation, std::optional<ExpenseTotals> totals, QString error) {
  // Counted down before any return, since dropped answers count as well. After two quick refreshes
  // pending_ is 2: the first answer lowers it to 1 and is dropped, the second brings it to 0 and
  // is shown.
  --pending_;
  // Stopped, or overtaken by a newer refresh: its answer is the one to show.
  if (generation != generation_) return;
  // Neither totals nor an error is what a stopped walk leaves; there is nothing to show.
  if (!totals && error.isEmpty()) return;
  // A failed walk clears the old totals and a good one clears the old error, so Show never mixes
  // the two.
  totals_ = std::move(totals);
  error_ = std::move(error);
  Show();
  // Sent after Show, so that a listener reads the new headline and totals.
  emit updated();
}

QString SummaryView::headline() const {
  return headline_->text();
}

void SummaryView::Show() {
  figures_->clear();
  month_range_.clear();
  QStringList type_labels, month_labels;
  QList<qreal> type_values, month_values;
  if (!totals_) {
    headline_->setText(path_.empty() ? QStringLiteral("No database open")
                       : error_.isEmpty()
                           ? QStringLiteral("Adding up the expenses\u2026")
                           : QStringLiteral("The expenses could not be added up: %1").arg(error_));
  } else {
    const ExpenseTotals& totals = *totals_;
    headline_->setText(
        QStringLiteral("%1, %2 in all")
            .arg(CountText(totals.all.count, "expense", "expenses"), MoneyText(totals.all.amount)));
    auto* types = new QTreeWidgetItem(figures_, {QStringLiteral("By expense type")});
    // The five types in their usual order, each shown even at zero; other stored types after.
    std::map<std::u16string, Total> rest = totals.by_type;
    auto add_type = [&](const QString& label, const Total& total) {
      AddFigure(types, label, total);
      type_labels << label;
      type_values << Units(total.amount);
    };
    for (const char* type : kExpenseTypes) {
      const std::u16string key = QString::fromLatin1(type).toStdU16String();
      auto found = rest.find(key);
      add_type(QString::fromLatin1(type), found == rest.end() ? Total{} : found->second);
      if (found != rest.end()) rest.erase(found);
    }
    for (const auto& [type, total] : rest)
      add_type(type.empty() ? QStringLiteral("(no type)") : QString::fromStdU16String(type), total);
    auto* months = new QTreeWidgetItem(figures_, {QStringLiteral("By month")});
    for (const auto& [month, total] : totals.by_month)
      AddFigure(months, QString::fromStdString(MonthLabel(month)), total);
    // The latest months with a date, oldest first.
    auto month = totals.by_month.end();
    std::string first_charted, last_charted;
    std::vector<std::string> charted;
    // Steps back from the newest month until twelve are taken; the undated entry is skipped
    // without counting. With 14 dated months, the 14th down to the 3rd are charted. Labels and
    // values both go in at the front, so they stay paired and end up oldest first.
    while (month != totals.by_month.begin() && charted.size() < kMonthsCharted) {
      --month;
      if (month->first.empty()) continue;
      charted.insert(charted.begin(), month->first);
      // Overwritten at each step, so it ends as the oldest month; last_charted is set once, at the
      // newest.
      first_charted = month->first;
      if (last_charted.empty()) last_charted = month->first;
      month_values.prepend(Units(month->second.amount));
    }
    // "Jan": a dozen fit under the bars; the title says which months they are.
    // The axis draws its labels as rich text: a line break is <br>.
    for (const std::string& label : ChartedMonthLabels(charted))
      month_labels << QString::fromStdString(label).replace(QLatin1Char('\n'),
                                                            QStringLiteral("<br>"));
    month_range_ = first_charted.empty() ? QString()
                   : first_charted == last_charted
                       ? QString::fromStdString(MonthLabel(first_charted))
                       : QStringLiteral("%1 to %2")
                             .arg(QString::fromStdString(MonthLabel(first_charted)),
                                  QString::fromStdString(MonthLabel(last_charted)));
    figures_->expandAll();
  }
  // Runs without totals too, when only the header sets the widths.
  FitFigureColumns(*figures_);

  Chart(by_type_, type_labels, type_values);
  Chart(by_month_, month_labels, month_values);
  // The range is added at the end, so a search by the title's opening words, as in DrawnLabels,
  // still finds the chart.
  by_month_->setTitle(month_range_.isEmpty()
                          ? QStringLiteral("By month of purchase")
                          : QStringLiteral("By month of purchase, %1").arg(month_range_));
}

}  // namespace container
