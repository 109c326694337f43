// The desk's summary: what was spent by expense type and by month, as bar charts and as a list
// of figures, with the grand total above them. The totals come from one walk of the table on a
// thread of the pool, never on the window's thread, so a table of a million rows does not
// freeze the window; a refresh asked while a walk still runs stops that walk and starts afresh,
// and only the newest answer is shown.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_SUMMARY_VIEW_H_
#define EXPENSE_DESK_SUMMARY_VIEW_H_

#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "expense_desk/expense_totals.h"

class QChart;
class QChartView;
class QLabel;
class QTreeWidget;

namespace container {

class SummaryView : public QWidget {
  Q_OBJECT

 public:
  explicit SummaryView(QWidget* parent = nullptr);
  ~SummaryView() override;

  // Totals the table of the database file `path` afresh.
  void Refresh(const std::string& path);
  // No database: the view says so.
  void Clear();

  // True from a refresh until its answer is shown.
  bool busy() const { return pending_ > 0; }
  // The totals shown; none before the first answer, after Clear, or when the walk failed.
  const std::optional<ExpenseTotals>& totals() const { return totals_; }
  // The line above the charts: "5 expenses, 2,486.80 in all", or what went wrong.
  QString headline() const;
  QTreeWidget* figures() const { return figures_; }

 signals:
  void updated();

 private:
  // What a walk on the pool shares with the view: the view is told only while it lives.
  struct Mailbox {
    std::mutex mutex;
    SummaryView* view = nullptr;
  };
  void Deliver(uint64_t generation, std::optional<ExpenseTotals> totals, QString error);
  void Show();

  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<std::atomic<bool>> stop_;  // of the walk running now
  uint64_t generation_ = 0;
  int pending_ = 0;  // walks started and not yet answered (each answers once)
  std::string path_;
  std::optional<ExpenseTotals> totals_;
  QString error_;
  QString month_range_;  // the months the chart shows: "Jan 2024 to Dec 2024"

  QLabel* headline_ = nullptr;
  QChart* by_type_ = nullptr;
  QChart* by_month_ = nullptr;
  QTreeWidget* figures_ = nullptr;
};

}  // namespace container

#endif  // EXPENSE_DESK_SUMMARY_VIEW_H_
