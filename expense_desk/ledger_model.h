// The ledger's table: every expense that matches the filter, in the chosen order, as a model
// for a table view. It never holds the whole table: rows come in pages of kPageRows from the
// ledger's reader on its worker (ledger_source.h), asked for when the view shows them, and at
// most kPagesKept pages are kept (the ones seen last).
//
// A page is found by a keyset seek from the nearest row whose place is known (the first or last
// row of a page read before, or either end of the table), passing over the rows between: a
// scroll to the end reads the last page backward from the end, a drag to the middle passes
// over rows from the nearest known place, never from the start. Only pages near the rows in
// view (SetViewport) are read; a page asked for during a drag that has scrolled on is dropped
// before it is read.
//
// When another program commits, the rows in view, the count and the total are read again; the
// rows shown stay until their new values arrive, so nothing flickers.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_LEDGER_MODEL_H_
#define EXPENSE_DESK_LEDGER_MODEL_H_

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "database_engine/expense_reader.h"
#include "expense_desk/ledger_source.h"

namespace container {

class LedgerModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int64_t kPageRows = 100;
  static constexpr size_t kPagesKept = 200;
  // Rows read again after another program's change before its new count has come (from the
  // start: a seek that needs no count).
  static constexpr int64_t kReadBeforeTheCount = 10 * kPageRows;

  explicit LedgerModel(LedgerSource& source, QObject* parent = nullptr);

  // Starts over on the source's database (it was opened on another one).
  void Reset();
  void SetFilter(const database_engine::ExpenseFilter& filter);
  const database_engine::ExpenseFilter& filter() const { return filter_; }
  const database_engine::ExpenseOrder& order() const { return order_; }
  // The rows the view shows now (first and last, 0-based); pages far from them are not read.
  void SetViewport(int64_t first, int64_t last);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // The matching rows' count (-1 until known) and total.
  int64_t count() const { return count_; }
  automation::Currency total() const { return total_; }
  // "1,204 expenses, 18,340.50", "Counting…", or what went wrong.
  QString CountText() const;
  // True once the first page in view and the count of the newest filter and sort have come.
  bool settled() const { return count_ >= 0 && counted_version_ == version_ && requested_.empty(); }
  // The id of the row at `row`, when its page is at hand.
  std::optional<int64_t> IdAt(int64_t row) const;
  // The row of the expense the panel shows: marked in the table. 0: none.
  void SetMarkedId(int64_t expense_id);
  int64_t marked_id() const { return marked_id_; }

  // Finds where the row `expense_id` stands among the matching rows and calls `found` with its
  // row (none when no matching row has that id) on the host's thread, unless the filter or
  // sort changed meanwhile.
  void Locate(int64_t expense_id, std::function<void(std::optional<int64_t> row)> found);
  // The same for the panel's row, which moves as fast as a person clicks: a question that a
  // newer one replaced before it ran is dropped unasked (a place in an order without an index
  // costs a scan of the table).
  void LocateLatest(int64_t expense_id, std::function<void(std::optional<int64_t> row)> found);

  // Another program committed: the count, the total and the rows in view are read again.
  void Refresh();

 signals:
  // The count or the total changed, or the state of the newest question (settled()).
  void statusChanged();

 private:
  struct ShownRow {
    int64_t id = 0;
    std::array<QString, 7> texts;
    database_engine::RowPlace place;
  };
  struct Page {
    std::vector<ShownRow> rows;
    uint64_t version = 0;  // the data version it was read at
    int64_t count = -1;    // the count known when it was asked for
    std::list<int64_t>::iterator used;
  };
  void NewQuestion();
  void AskTotal();
  void RequestPage(int64_t page) const;
  void StorePage(int64_t page, uint64_t version, int64_t count, std::vector<ShownRow> rows);
  static ShownRow Shown(const database_engine::LedgerRow& row);

  LedgerSource& source_;
  database_engine::ExpenseFilter filter_;
  database_engine::ExpenseOrder order_;
  uint64_t generation_ = 0;
  uint64_t version_ = 0;  // moves on when another program committed
  // The version the count was taken at: until it is version_, pages wait (a seek from the end
  // with a count from before the change would land rows in the wrong places).
  uint64_t counted_version_ = 0;
  int64_t count_ = -1;
  automation::Currency total_{0};
  QString error_;
  int64_t marked_id_ = 0;
  // The pages at hand, and their order of last use (front: most recent).
  mutable std::unordered_map<int64_t, Page> pages_;
  mutable std::list<int64_t> use_order_;
  // Known places by position (the data version they were read at is version_), for seeks.
  std::map<int64_t, database_engine::RowPlace> places_;
  mutable std::set<int64_t> requested_;  // pages asked for at this generation and version
  // The rows in view, shared with the jobs, which skip a page that has scrolled out of reach.
  struct Viewport {
    std::atomic<int64_t> first{0}, last{0};
  };
  std::shared_ptr<Viewport> viewport_ = std::make_shared<Viewport>();
  std::shared_ptr<std::atomic<uint64_t>> latest_locate_ =
      std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace container

#endif  // EXPENSE_DESK_LEDGER_MODEL_H_
