/*
 * Compares the row in the panel with the row as stored and, when they differ or the stored one is
 * gone, shows a line with a button that brings the panel up to date. Check asks the source for the
 * row and handles the answer inside Deliver, where the conditions are tested again because time
 * has passed. Check and Dismiss both advance serial_, so an answer counts only if neither has run
 * since its question. ShowNewValues writes nothing itself: it drives the panel's own commands.
 */
#include "expense_desk/stale_record_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <limits>
#include <optional>

#include "automation/error.h"
#include "automation/stored_date.h"
#include "expense_desk/form_controller.h"
#include "expense_desk/ledger_source.h"
#include "expense_desk/record_editor.h"

namespace container {
namespace {

using automation::Variant;

// One value as the comparison reads it, whatever its variant's type: a text, an amount in
// ten-thousandths, a date to the second; "" for none.
std::string Comparable(const Variant& value, size_t field) {
  // Null and empty both read as "", so a stored null matches a field left empty.
  if (value.IsNull() || value.IsEmpty()) return std::string();
  try {
    switch (static_cast<RecordField>(field)) {
      case RecordField::kAmountSpent:
        // Compared as an integer, so 12.5 and 12.50 are both "125000".
        return std::to_string(value.ToCurrency().ten_thousandths);
      case RecordField::kDatePurchased:
      case RecordField::kDateSubmitted:
        return automation::FormatStoredDate(value.ToDate()).value_or("?");
      default:
        return automation::Utf8FromUtf16(value.ToString());
    }
  } catch (const automation::ComError&) {
    // A value that cannot be converted reads as "?", so two such values count as equal.
    return "?";
  }
}

bool SameRow(const std::array<Variant, kRecordFieldCount>& panel,
             const database_engine::ExpenseRow& stored) {
  // Field 0 is the id, by which the row was looked up. The stored columns start after it, hence i
  // - 1.
  for (size_t i = 1; i < kRecordFieldCount; ++i)
    if (Comparable(panel[i], i) != Comparable(stored.columns[i - 1], i)) return false;
  return true;
}

}  // namespace

StaleRecordNotice::StaleRecordNotice(FormController& form, LedgerSource& source,
                                     RecordEditor& record, QWidget* parent)
    : QFrame(parent), form_(form), source_(source), record_(record) {
  // The style sheet selects by this name, so the colour applies to the frame and not to the label
  // or button inside it.
  setObjectName(QStringLiteral("staleRecordNotice"));
  setStyleSheet(QStringLiteral("#staleRecordNotice { background: #fff3c4; }"));
  label_ = new QLabel;
  label_->setWordWrap(false);
  show_ = new QPushButton;
  show_->setObjectName(QStringLiteral("showNewValues"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(label_, 1);
  layout->addWidget(show_);
  connect(show_, &QPushButton::clicked, this, &StaleRecordNotice::ShowNewValues);
  connect(&record_, &RecordEditor::modifiedChanged, this, [this](bool modified) {
    if (modified) Dismiss();
  });
  hide();
}

void StaleRecordNotice::Check() {
  const int32_t id = form_.PanelRowId();
  if (id == 0 || record_.modified()) return;
  // If two commits come close together, the first answer carries an older serial and is dropped.
  const uint64_t serial = ++serial_;
  source_.Ask(LedgerSource::kAnyGeneration, [this, serial,
                                             id](database_engine::ExpenseReader& reader) {
    std::optional<database_engine::ExpenseRow> stored = reader.RowById(id);
    source_.Deliver([this, serial, id, stored = std::move(stored)] {
      // The panel moved or the person typed meanwhile: that answer is of no use.
      if (serial != serial_ || form_.PanelRowId() != id || record_.modified()) return;
      if (stored && SameRow(form_.PanelValues(), *stored)) return;
      expense_id_ = id;
      deleted_ = !stored;
      label_->setText(QStringLiteral("Expense %1 was %2 by someone else \u2014")
                          .arg(id)
                          .arg(deleted_ ? QStringLiteral("deleted") : QStringLiteral("changed")));
      show_->setText(deleted_ ? QStringLiteral("Show the next one")
                              : QStringLiteral("Show the new values"));
      show();
    });
  });
}

void StaleRecordNotice::ShowNewValues() {
  // Copied first, because Dismiss sets expense_id_ to 0.
  const int64_t id = expense_id_;
  const bool deleted = deleted_;
  Dismiss();
  if (id == 0 || form_.PanelRowId() != id || record_.modified()) return;
  form_.SetQuiet(true);
  if (deleted) {
    form_.MovePanel(u"cmdNext");
  } else {
    // Away and back: each move reads its row afresh. On the first row Prev stays there and
    // reads it again.
    form_.MovePanel(u"cmdPrev");
    // From row 6, Prev lands on another id and Next returns to 6.
    if (form_.PanelRowId() != id) form_.MovePanel(u"cmdNext");
  }
  form_.SetQuiet(false);
  form_.ShowPanelRow();
}

QString StaleRecordNotice::text() const {
  // isVisible is also false while a parent is hidden, so the text is then empty. The button's "&"
  // marks a shortcut and is not part of what is read.
  return isVisible() ? label_->text() + QLatin1Char(' ') + show_->text().remove(QLatin1Char('&'))
                     : QString();
}

void StaleRecordNotice::Dismiss() {
  ++serial_;
  expense_id_ = 0;
  hide();
}

}  // namespace container
