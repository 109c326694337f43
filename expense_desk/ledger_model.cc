#include "expense_desk/ledger_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <algorithm>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "container/qt_text.h"
#include "expense_desk/record_editor.h"

namespace container {
namespace {

using database_engine::ExpenseFilter;
using database_engine::ExpenseOrder;
using database_engine::ExpenseReader;
using database_engine::LedgerRow;
using database_engine::RowPlace;

constexpr const char* kHeaders[] = {"ID",          "Employee",  "Type",     "Amount",
                                    "Description", "Purchased", "Submitted"};
constexpr int kAmountColumn = 3;

// A date as the ledger shows it: the day, and the time when it is not midnight.
QString DateText(const automation::Variant& value) {
  const std::optional<std::string> text = automation::FormatStoredDate(value.ToDate());
  if (!text) return QString();
  const QString shown = QString::fromStdString(*text);
  return shown.endsWith(QStringLiteral(" 00:00:00")) ? shown.left(10) : shown.left(16);
}

QString CellText(const automation::Variant& value, size_t column) {
  if (value.IsNull() || value.IsEmpty()) return QString();
  try {
    if (column == 2) return MoneyText(value.ToCurrency());
    if (column >= 4) return DateText(value);
    return ToQString(value.ToString());
  } catch (const automation::ComError&) {
    // A value another program stored that reads as neither (a text in the amount, say).
    try {
      return ToQString(value.ToString());
    } catch (const automation::ComError&) {
      return QStringLiteral("?");
    }
  }
}

}  // namespace

LedgerModel::LedgerModel(LedgerSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {}

void LedgerModel::Reset() {
  NewQuestion();
}

void LedgerModel::SetFilter(const ExpenseFilter& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  NewQuestion();
}

void LedgerModel::sort(int column, Qt::SortOrder order) {
  const ExpenseOrder wanted{static_cast<size_t>(std::clamp(column, 0, 6)),
                            order == Qt::DescendingOrder};
  if (wanted == order_) return;
  order_ = wanted;
  NewQuestion();
}

void LedgerModel::SetViewport(int64_t first, int64_t last) {
  viewport_->first.store(first);
  viewport_->last.store(last);
}

void LedgerModel::NewQuestion() {
  beginResetModel();
  generation_ = source_.NextGeneration();
  pages_.clear();
  use_order_.clear();
  places_.clear();
  requested_.clear();
  count_ = -1;
  counted_version_ = version_;
  error_.clear();
  endResetModel();
  if (source_.path().empty()) {
    emit statusChanged();
    return;
  }
  // The first page goes before the count: it comes from an index at once, while a count under
  // a filter reads every row.
  RequestPage(0);
  AskTotal();
  emit statusChanged();
}

void LedgerModel::Refresh() {
  if (source_.path().empty()) return;
  ++version_;
  requested_.clear();
  places_.clear();
  // The pages in view first (those near the top can be read before the new count), then the
  // count, which reads the whole table.
  for (int64_t page = viewport_->first.load() / kPageRows;
       page <= viewport_->last.load() / kPageRows; ++page)
    RequestPage(page);
  AskTotal();
  // The rows in view ask for their pages again as they are drawn: those near the top at once,
  // the others once the new count has come (AskTotal asks them again then).
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void LedgerModel::AskTotal() {
  const uint64_t generation = generation_, version = version_;
  source_.Ask(
      generation,
      [this, generation, version, filter = filter_](ExpenseReader& reader) {
        const database_engine::MatchTotal total = reader.Total(filter);
        source_.Deliver([this, generation, version, total] {
          if (generation != generation_ || version != version_) return;
          const int64_t before = rowCount();
          const bool first = count_ < 0;
          total_ = total.amount;
          const int64_t after = std::min<int64_t>(total.count, INT32_MAX);
          if (first) {
            beginResetModel();
            count_ = total.count;
            endResetModel();
          } else if (after > before) {
            beginInsertRows(QModelIndex(), static_cast<int>(before), static_cast<int>(after - 1));
            count_ = total.count;
            endInsertRows();
          } else if (after < before) {
            beginRemoveRows(QModelIndex(), static_cast<int>(after), static_cast<int>(before - 1));
            count_ = total.count;
            endRemoveRows();
          } else {
            count_ = total.count;
          }
          if (counted_version_ != version_) {
            // After another program's change: the rows in view ask for their pages again now
            // that the count is the new one.
            counted_version_ = version_;
            if (rowCount() > 0)
              emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
          }
          emit statusChanged();
        });
      },
      [this](const automation::ComError& error) {
        error_ = QString::fromStdU16String(error.description());
        counted_version_ = version_;  // the rows at hand may still be paged through
        emit statusChanged();
      });
}

void LedgerModel::RequestPage(int64_t page) const {
  const int64_t start = page * kPageRows;
  // Until the count is known, only the first page, read from the start.
  if (count_ < 0 && page != 0) return;
  // After another program's change, the rows near the top are read from the start at once (no
  // count needed); deeper ones wait for the new count.
  const bool recounting = counted_version_ != version_;
  if (recounting && start >= kReadBeforeTheCount) return;
  if (count_ >= 0 && start >= count_) return;
  if (!requested_.insert(page).second) return;
  const int64_t end = count_ < 0 || counted_version_ != version_
                          ? start + kPageRows
                          : std::min(start + kPageRows, count_);
  struct Seek {
    std::optional<RowPlace> from;
    bool backward = false;
    int64_t skip = 0;
  } seek{std::nullopt, false, start};
  if (count_ >= 0 && !recounting) {
    // The nearest known place on either side, or the far end of the table.
    if (count_ - end < seek.skip) seek = {std::nullopt, true, count_ - end};
    auto after = places_.lower_bound(end);
    if (after != places_.end() && after->first - end < seek.skip)
      seek = {after->second, true, after->first - end};
    auto before = places_.lower_bound(start);
    if (before != places_.begin()) {
      --before;
      if (start - before->first - 1 < seek.skip)
        seek = {before->second, false, start - before->first - 1};
    }
  }
  const uint64_t generation = generation_, version = version_;
  const int64_t count = count_;
  // Read forward, a page is read whole whatever the count said: a row added meanwhile is in it.
  const int64_t limit = seek.backward ? end - start : kPageRows;
  auto* self = const_cast<LedgerModel*>(this);
  source_.Ask(
      generation,
      [self, generation, version, count, limit, page, start, end, seek, filter = filter_,
       order = order_, viewport = viewport_](ExpenseReader& reader) {
        // Scrolled on past it (a drag): not worth reading any more.
        const int64_t reach = 3 * kPageRows;
        if (end < viewport->first.load() - reach || start > viewport->last.load() + reach) {
          self->source_.Deliver([self, generation, version, page] {
            if (generation == self->generation_ && version == self->version_) {
              self->requested_.erase(page);
              emit self->statusChanged();
            }
          });
          return;
        }
        std::vector<LedgerRow> rows = reader.Page(filter, order, seek.from ? &*seek.from : nullptr,
                                                  seek.backward, seek.skip, limit);
        if (seek.backward) std::reverse(rows.begin(), rows.end());
        std::vector<ShownRow> shown;
        shown.reserve(rows.size());
        for (const LedgerRow& row : rows) shown.push_back(Shown(row));
        self->source_.Deliver(
            [self, generation, version, count, page, shown = std::move(shown)]() mutable {
              if (generation == self->generation_ && version == self->version_)
                self->StorePage(page, version, count, std::move(shown));
            });
      },
      {}, /*first=*/true);
}

LedgerModel::ShownRow LedgerModel::Shown(const LedgerRow& row) {
  ShownRow shown;
  shown.id = row.row.expense_id.value_or(0);
  shown.texts[0] = QString::number(shown.id);
  for (size_t i = 0; i < row.row.columns.size(); ++i)
    shown.texts[i + 1] = CellText(row.row.columns[i], i);
  shown.place = row.place;
  return shown;
}

void LedgerModel::StorePage(int64_t page, uint64_t version, int64_t count,
                            std::vector<ShownRow> rows) {
  requested_.erase(page);
  const int64_t start = page * kPageRows;
  if (!rows.empty()) {
    places_[start] = rows.front().place;
    places_[start + static_cast<int64_t>(rows.size()) - 1] = rows.back().place;
  }
  auto found = pages_.find(page);
  if (found != pages_.end()) use_order_.erase(found->second.used);
  use_order_.push_front(page);
  const int64_t shown = static_cast<int64_t>(rows.size());
  pages_[page] = Page{std::move(rows), version, count, use_order_.begin()};
  while (pages_.size() > kPagesKept) {
    pages_.erase(use_order_.back());
    use_order_.pop_back();
  }
  if (count_ < 0) {
    // The first page before the count: shown at once.
    beginResetModel();
    endResetModel();
  } else if (shown > 0) {
    const int64_t last = std::min<int64_t>(start + shown, rowCount()) - 1;
    if (last >= start)
      emit dataChanged(index(static_cast<int>(start), 0),
                       index(static_cast<int>(last), columnCount() - 1));
  }
  emit statusChanged();
}

int LedgerModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (count_ >= 0) return static_cast<int>(std::min<int64_t>(count_, INT32_MAX));
  auto first = pages_.find(0);
  return first != pages_.end() ? static_cast<int>(first->second.rows.size()) : 0;
}

int LedgerModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 7;
}

QVariant LedgerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int64_t row = index.row();
  const int64_t page = row / kPageRows;
  auto found = pages_.find(page);
  const ShownRow* shown = nullptr;
  if (found != pages_.end()) {
    if (static_cast<size_t>(row % kPageRows) < found->second.rows.size())
      shown = &found->second.rows[static_cast<size_t>(row % kPageRows)];
    // Read again when another program committed since, or when the row is beyond what the page
    // held and the count has moved since it was asked for (rows added meanwhile).
    if (found->second.version != version_ || (shown == nullptr && found->second.count != count_))
      RequestPage(page);
    if (found->second.used != use_order_.begin()) {
      use_order_.splice(use_order_.begin(), use_order_, found->second.used);
    }
  } else {
    RequestPage(page);
  }
  const bool marked = shown != nullptr && shown->id == marked_id_ && marked_id_ != 0;
  switch (role) {
    case Qt::DisplayRole:
      if (shown == nullptr) return index.column() == 0 ? QStringLiteral("…") : QString();
      if (marked && index.column() == 0) return QStringLiteral("▶ ") + shown->texts[0];
      return shown->texts[static_cast<size_t>(index.column())];
    case Qt::TextAlignmentRole:
      if (index.column() == 0 || index.column() == kAmountColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
      if (marked) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::BackgroundRole:
      if (marked) return QBrush(QColor(0xff, 0xf3, 0xc4));
      return {};
    case Qt::ToolTipRole:
      if (marked) return QStringLiteral("The expense the panel shows");
      return {};
    default:
      return {};
  }
}

QVariant LedgerModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= 7) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kHeaders[section]);
  if (role == Qt::TextAlignmentRole && (section == 0 || section == kAmountColumn))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QString LedgerModel::CountText() const {
  if (source_.path().empty()) return QStringLiteral("No database");
  if (!error_.isEmpty()) return error_;
  if (count_ < 0) return QStringLiteral("Counting…");
  return container::CountText(count_, "expense", "expenses") + QStringLiteral(", ") +
         MoneyText(total_);
}

std::optional<int64_t> LedgerModel::IdAt(int64_t row) const {
  auto found = pages_.find(row / kPageRows);
  if (found == pages_.end()) return std::nullopt;
  const size_t at = static_cast<size_t>(row % kPageRows);
  if (at >= found->second.rows.size()) return std::nullopt;
  return found->second.rows[at].id;
}

void LedgerModel::SetMarkedId(int64_t expense_id) {
  if (expense_id == marked_id_) return;
  marked_id_ = expense_id;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void LedgerModel::LocateLatest(int64_t expense_id,
                               std::function<void(std::optional<int64_t> row)> found) {
  const uint64_t generation = generation_;
  const uint64_t serial = ++*latest_locate_;
  source_.Ask(generation,
              [this, generation, expense_id, serial, latest = latest_locate_,
               found = std::move(found), filter = filter_, order = order_](ExpenseReader& reader) {
                if (latest->load() != serial) return;
                const std::optional<int64_t> row = reader.PositionOf(filter, order, expense_id);
                source_.Deliver([this, generation, row, found] {
                  if (generation == generation_) found(row);
                });
              });
}

void LedgerModel::Locate(int64_t expense_id,
                         std::function<void(std::optional<int64_t> row)> found) {
  const uint64_t generation = generation_;
  source_.Ask(generation, [this, generation, expense_id, found = std::move(found), filter = filter_,
                           order = order_](ExpenseReader& reader) {
    const std::optional<int64_t> row = reader.PositionOf(filter, order, expense_id);
    source_.Deliver([this, generation, row, found] {
      if (generation == generation_) found(row);
    });
  });
}

}  // namespace container
