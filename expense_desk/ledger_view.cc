/*
 * Builds the ledger's widgets and turns what the user types, picks and scrolls into requests to
 * the model, which reads through the source. Edits in the filter bar run through ApplyFilter and
 * FilterOfBar into the model. Its statusChanged and modelReset signals come back to set the count
 * text, the busy bar, the sort arrow and the range of visible rows. Two single-shot timers shape
 * the timing: one gathers keystrokes into one request, the other delays the busy bar. Finding a
 * row by ID is answered through a callback, which scrolls the table.
 */
#include "expense_desk/ledger_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "automation/variant.h"
#include "container/qt_text.h"
#include "expense_desk/record_editor.h"

namespace container {
namespace {

// Has to stay the first entry of the type box: FilterOfBar sets no type at index 0.
constexpr const char* kAnyType = "Any type";

// Marks a filter field whose text does not read (and unmarks it).
void MarkField(QLineEdit* field, bool bad) {
  field->setStyleSheet(bad ? QStringLiteral("QLineEdit { background: #ffe0e0; }") : QString());
  field->setToolTip(bad ? QStringLiteral("Not used: write a date as 2024-03-31, an amount as "
                                         "12.50")
                        : QString());
}

// Empty and unreadable text both give nullopt; only `bad` tells them apart. It is set here but not
// cleared, so the caller resets it before each field.
std::optional<automation::DATE> DayOf(QLineEdit* field, bool end_of_day, bool& bad) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  std::optional<automation::DATE> day = automation::ParseStoredDate(text.toStdU16String());
  if (!day) {
    bad = true;
    return std::nullopt;
  }
  // The whole day up to its last second.
  if (end_of_day && text.size() == 10) *day += 86399.0 / 86400.0;
  return day;
}

// Follows the same contract as DayOf. The conversion reports unreadable text by throwing ComError,
// which ends here as `bad`; another kind of exception would pass through.
std::optional<automation::Currency> AmountOf(QLineEdit* field, bool& bad) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  try {
    return automation::Variant::String(text.toStdU16String()).ToCurrency();
  } catch (const automation::ComError&) {
    bad = true;
    return std::nullopt;
  }
}

// The field starts without a parent and gets one once its layout belongs to the view. A width of 0
// sets no upper limit.
QLineEdit* NewField(const QString& name, const QString& placeholder, int width) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setPlaceholderText(placeholder);
  field->setClearButtonEnabled(true);
  if (width > 0) field->setMaximumWidth(width);
  return field;
}

}  // namespace

LedgerView::LedgerView(QWidget* parent)
    : QWidget(parent), source_(std::make_unique<LedgerSource>()) {
  model_ = new LedgerModel(*source_, this);

  search_ = NewField(QStringLiteral("ledgerSearch"),
                     QStringLiteral("Search employee or description (Ctrl+F)"), 0);
  type_ = new QComboBox;
  type_->setObjectName(QStringLiteral("ledgerType"));
  type_->addItem(QString::fromUtf8(kAnyType));
  for (const char* type : kExpenseTypes) type_->addItem(QString::fromUtf8(type));
  from_date_ = NewField(QStringLiteral("ledgerFromDate"), QStringLiteral("From 2024-01-01"), 120);
  until_date_ = NewField(QStringLiteral("ledgerUntilDate"), QStringLiteral("Until"), 120);
  least_amount_ = NewField(QStringLiteral("ledgerLeastAmount"), QStringLiteral("Amount from"), 100);
  most_amount_ = NewField(QStringLiteral("ledgerMostAmount"), QStringLiteral("to"), 100);
  go_to_ = NewField(QStringLiteral("ledgerGoTo"), QStringLiteral("Go to ID (Ctrl+G)"), 130);

  auto* filters = new QHBoxLayout;
  search_->setMinimumWidth(search_->fontMetrics().horizontalAdvance(search_->placeholderText()) +
                           40);
  filters->addWidget(search_, 3);
  filters->addWidget(type_);
  filters->addWidget(from_date_);
  filters->addWidget(until_date_);
  filters->addWidget(least_amount_);
  filters->addWidget(most_amount_);

  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("ledgerTable"));
  table_->setModel(model_);
  table_->setSortingEnabled(true);
  // With sorting enabled, a change of the indicator also sorts the model, so this sets the
  // starting order and not just the arrow.
  table_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  // The description takes the width the other columns leave.
  table_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  // Every row as high as the next: a million rows cost the header nothing to lay out.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  // Widths are counted in digits so that they follow the font. Column 4 is absent because it
  // stretches.
  const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  for (int column : {0, 1, 2, 3}) table_->setColumnWidth(column, digit * (column == 3 ? 12 : 10));
  table_->setColumnWidth(5, digit * 11);
  table_->setColumnWidth(6, digit * 16);
  table_->installEventFilter(this);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("ledgerStatus"));
  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("ledgerNote"));
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("ledgerProgress"));
  progress_->setRange(0, 0);  // busy, no percentage
  progress_->setMaximumWidth(120);
  progress_->setMaximumHeight(status_->sizeHint().height());
  progress_->setFormat(QStringLiteral("Searching…"));
  progress_->hide();
  auto* footer = new QHBoxLayout;
  footer->addWidget(status_);
  footer->addWidget(progress_);
  footer->addWidget(note_, 1);
  footer->addWidget(go_to_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);
  layout->addLayout(footer);

  typing_ = new QTimer(this);
  typing_->setSingleShot(true);
  typing_->setInterval(kTypingPauseMs);
  connect(typing_, &QTimer::timeout, this, &LedgerView::ApplyFilter);
  // Each edit restarts the countdown: keystrokes at 0, 100 and 200 ms lead to one request, at 320
  // ms.
  for (QLineEdit* field : {search_, from_date_, until_date_, least_amount_, most_amount_})
    connect(field, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
  connect(type_, &QComboBox::currentIndexChanged, this, &LedgerView::ApplyFilter);
  connect(go_to_, &QLineEdit::returnPressed, this, [this] {
    bool ok = false;
    const qlonglong id = go_to_->text().trimmed().toLongLong(&ok);
    // Empty text, letters, a number too large for 64 bits, 0 and negatives all stop here with a
    // hint, and no lookup is made.
    if (!ok || id <= 0) {
      note_->setText(QStringLiteral("Write an expense ID, such as 42"));
      return;
    }
    GoToExpense(id);
  });

  progress_timer_ = new QTimer(this);
  progress_timer_->setSingleShot(true);
  progress_timer_->setInterval(kProgressAfterMs);
  // Checks again on firing, since the answer may already be in; with no database open there is
  // nothing to wait for.
  connect(progress_timer_, &QTimer::timeout, this,
          [this] { progress_->setVisible(!model_->settled() && !source_->path().empty()); });
  connect(model_, &LedgerModel::statusChanged, this, &LedgerView::UpdateStatus);
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    // Brings the arrow in line with the order the model really uses. The cast relies on the
    // order's column values being the table's column numbers.
    table_->horizontalHeader()->setSortIndicator(
        static_cast<int>(model_->order().column),
        model_->order().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // A countdown already running is left alone, so repeated resets can't keep putting off the
    // busy bar.
    if (!progress_timer_->isActive() && !model_->settled()) progress_timer_->start();
    // Waits for the event loop, so that the table has handled the reset itself before its rows are
    // measured.
    QTimer::singleShot(0, this, &LedgerView::UpdateViewport);
  });
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &LedgerView::UpdateViewport);
  connect(table_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { ActivateRow(index.row()); });
  connect(source_.get(), &LedgerSource::changed, this, [this] {
    model_->Refresh();
    emit changedElsewhere();
  });
  connect(source_.get(), &LedgerSource::failed, this,
          [this](const QString& message) { status_->setText(message); });
  UpdateStatus();
}

LedgerView::~LedgerView() = default;

void LedgerView::Open(const std::string& path) {
  // The source needs the new path before the model resets.
  source_->Open(path);
  model_->Reset();
  progress_timer_->start();
}

void LedgerView::FocusSearch() {
  search_->setFocus(Qt::ShortcutFocusReason);
  search_->selectAll();
}

void LedgerView::FocusGoTo() {
  go_to_->setFocus(Qt::ShortcutFocusReason);
  go_to_->selectAll();
}

database_engine::ExpenseFilter LedgerView::FilterOfBar() {
  database_engine::ExpenseFilter filter;
  filter.text = search_->text().trimmed().toStdU16String();
  // Index 0 is the "any" entry and -1 means no choice; both leave the type unset.
  if (type_->currentIndex() > 0) filter.type = type_->currentText().toStdU16String();
  // Reset before each field, or one unreadable field would mark those after it as well. Reading
  // the filter thus also restyles the fields.
  bool bad = false;
  filter.purchased_from = DayOf(from_date_, false, bad);
  MarkField(from_date_, bad);
  bad = false;
  filter.purchased_until = DayOf(until_date_, true, bad);
  MarkField(until_date_, bad);
  bad = false;
  filter.amount_from = AmountOf(least_amount_, bad);
  MarkField(least_amount_, bad);
  bad = false;
  filter.amount_until = AmountOf(most_amount_, bad);
  MarkField(most_amount_, bad);
  return filter;
}

void LedgerView::ApplyFilter() {
  // A type picked during the typing pause applies at once; without this stop the same filter would
  // be asked for again when the pause ends.
  typing_->stop();
  note_->clear();
  model_->SetFilter(FilterOfBar());
  progress_timer_->start();
}

void LedgerView::UpdateStatus() {
  status_->setText(model_->CountText());
  if (model_->settled()) {
    progress_->hide();
    // Stopped as well as hidden, so that a quick answer never flashes the bar.
    progress_timer_->stop();
  }
}

QString LedgerView::status_text() const {
  return status_->text();
}

// Tells the model which rows are on screen. rowAt gives -1 below the last row: with 5 rows in a
// taller table, `last` becomes 4. An empty table gives -1 even then, and the clamps pass 0 and 0.
void LedgerView::UpdateViewport() {
  const int first = table_->rowAt(0);
  int last = table_->rowAt(table_->viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  model_->SetViewport(std::max(first, 0), std::max(last, 0));
}

bool LedgerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        table_->currentIndex().isValid()) {
      ActivateRow(table_->currentIndex().row());
      // Consumes the key, so the table doesn't handle it too. Without a current row, Enter takes
      // its normal course.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LedgerView::ActivateRow(int row) {
  const std::optional<int64_t> id = model_->IdAt(row);
  // A row for which the model has no ID emits nothing.
  if (id) emit activated(*id);
}

void LedgerView::ScrollToRow(int64_t row, bool select) {
  // The row count may differ from when the row was looked up; the check also keeps the cast to int
  // in range.
  if (row < 0 || row >= model_->rowCount()) return;
  const QModelIndex index = model_->index(static_cast<int>(row), 0);
  // A selected row is centred. Otherwise the table moves only if the row is out of view, and the
  // user's current row stays.
  table_->scrollTo(index,
                   select ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
  if (select) table_->setCurrentIndex(index);
}

void LedgerView::GoToExpense(int64_t expense_id) {
  note_->clear();
  model_->Locate(expense_id, [this, expense_id](std::optional<int64_t> row) {
    if (!row) {
      note_->setText(QStringLiteral("Expense %1 is not among the rows shown").arg(expense_id));
      return;
    }
    ScrollToRow(*row, true);
    // With the focus in the table, Enter then activates the row just found.
    table_->setFocus(Qt::OtherFocusReason);
  });
}

void LedgerView::SetPanelRow(int64_t expense_id) {
  panel_id_ = expense_id;
  model_->SetMarkedId(expense_id);
  // The mark is updated even while the view is hidden; only the lookup and the scrolling are
  // skipped.
  if (expense_id == 0 || !isVisible()) return;
  model_->LocateLatest(expense_id, [this, expense_id](std::optional<int64_t> row) {
    // Drops late answers: if the panel goes from 41 to 42 before 41 is located, the answer for 41
    // no longer matches panel_id_ and doesn't scroll.
    if (row && expense_id == panel_id_) ScrollToRow(*row, false);
  });
}

}  // namespace container
