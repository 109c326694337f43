/*
 * Builds the group of editors for one expense and converts between the panel's Variant values and
 * what a person reads and types. Show fills the fields from seven values in record order; Value
 * and Text read them back, as a Variant for the panel or as the text on screen. Edits by the
 * person and calls to SetText both end in SetModified(true), while Show and Clear end by taking
 * the mark away. The blank flag and the remembered purchase date change only in Show and Clear, so
 * they describe the record last loaded, not what has been typed since.
 */
#include "expense_desk/record_editor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "automation/currency_text.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "container/qt_text.h"

namespace container {

using automation::Variant;

namespace {

// Indexed by the numeric value of RecordField, so the rows must stay in the enum's order. The two
// rows that are not editable have no expected text: check for null before using it.
constexpr std::array<RecordFieldInfo, kRecordFieldCount> kFields = {{
    {u"lngExpenseId", "Expense ID", "Expense ID", false, nullptr},
    {u"strEmployeeId", "Employee ID", "Empl&oyee ID", true,
     "enter the employee's ID, such as E1001"},
    {u"strExpenseType", "Expense type", "Expense t&ype", true,
     "choose TRAVEL, MEALS, OFFICE, AUTO or TOLL/PARK from the list"},
    {u"curAmountSpent", "Amount spent", "&Amount spent", true, "enter a number such as 12.50"},
    {u"strDescription", "Description", "Des&cription", true, "enter a short description"},
    {u"dtmDatePurchased", "Date purchased", "Date pu&rchased", true,
     "type a date such as 5/6/2024 or pick one from the calendar"},
    {u"dtmDateSubmitted", "Date submitted", "Date submitted", false, nullptr},
}};

// A value the database gave looks read-only: the window's colour behind it, and the keyboard
// passes it by.
QLineEdit* ReadOnlyLine() {
  auto* line = new QLineEdit;
  line->setReadOnly(true);
  line->setFocusPolicy(Qt::ClickFocus);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  line->setPalette(palette);
  line->setFrame(false);
  return line;
}

}  // namespace

const RecordFieldInfo& FieldInfo(RecordField field) {
  return kFields[static_cast<size_t>(field)];
}

QString MoneyText(automation::Currency amount) {
  return QString::fromStdString(automation::CurrencyText(amount, {2, true}));
}

RecordEditor::RecordEditor(QWidget* parent) : QGroupBox(QStringLiteral("Expense record"), parent) {
  setObjectName(QStringLiteral("expenseRecord"));
  id_ = ReadOnlyLine();
  employee_ = new QLineEdit;
  type_ = new QComboBox;
  type_->setEditable(true);
  // Keeps Enter from adding typed text to the list, which stays at the five types.
  type_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* type : kExpenseTypes) type_->addItem(QString::fromLatin1(type));
  type_->lineEdit()->setPlaceholderText(QStringLiteral("choose a type"));
  amount_ = new QLineEdit;
  amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  amount_->setPlaceholderText(QStringLiteral("0.00"));
  // A number that reads is shown as money once the person leaves the field; anything else is
  // left as typed, for the panel to refuse.
  connect(amount_, &QLineEdit::editingFinished, this, [this] {
    // For example, "1412.8" becomes "1,412.80" on leaving the field. Text that does not convert
    // throws, and the empty handler then leaves it as it was. A field of blanks alone is not
    // rewritten either.
    try {
      const Variant typed = Variant::String(amount_->text().toStdU16String());
      if (!amount_->text().trimmed().isEmpty()) amount_->setText(MoneyText(typed.ToCurrency()));
    } catch (const automation::ComError&) {
    }
  });
  description_ = new QLineEdit;
  purchased_ = new DateField;
  submitted_ = ReadOnlyLine();
  // What the person does marks the record; what the desk shows does not (setText emits no
  // textEdited).
  for (QLineEdit* line : {employee_, amount_, description_, type_->lineEdit()})
    connect(line, &QLineEdit::textEdited, this, [this] { SetModified(true); });
  // The box emits activated only when the person picks an entry, so setCurrentIndex in Clear does
  // not mark the record.
  connect(type_, &QComboBox::activated, this, [this] { SetModified(true); });
  connect(purchased_, &DateField::edited, this, [this] { SetModified(true); });
  // Same order as RecordField, because Text, SetText and editor() index by it.
  editors_ = {id_, employee_, type_, amount_, description_, purchased_, submitted_};

  auto* layout = new QFormLayout(this);
  layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    editors_[i]->setObjectName(QString::fromStdU16String(kFields[i].property));
    layout->addRow(QString::fromUtf8(kFields[i].caption), editors_[i]);
  }
  // The date's access key reaches its text, not the field around it.
  if (auto* caption = qobject_cast<QLabel*>(layout->labelForField(purchased_)))
    caption->setBuddy(purchased_->line());
  Clear();
}

// An editable box can hold text that matches no entry, so both the selection and the edit text are
// cleared.
void RecordEditor::Clear() {
  for (QLineEdit* line : {id_, employee_, amount_, description_, submitted_}) line->clear();
  type_->setCurrentIndex(-1);
  type_->clearEditText();
  purchased_->SetDate(std::nullopt);
  shown_purchase_.reset();
  blank_ = true;
  SetModified(false);
}

// Emits only when the state flips: typing ten letters into a fresh record gives one signal.
void RecordEditor::SetModified(bool modified) {
  if (modified == modified_) return;
  modified_ = modified;
  setTitle(modified ? QStringLiteral("Expense record *") : QStringLiteral("Expense record"));
  setToolTip(modified ? QStringLiteral("Changes not stored yet: Update (or New) stores them")
                      : QString());
  emit modifiedChanged(modified);
}

// The record stays blank and unmodified: the date filled in here does not count as a change by the
// person.
void RecordEditor::StartNew(automation::DATE today) {
  Clear();
  purchased_->SetDate(today);
}

void RecordEditor::Show(const std::array<Variant, kRecordFieldCount>& values) {
  auto text = [&](RecordField field) -> QString {
    try {
      return ToQString(values[static_cast<size_t>(field)].ToString());
    } catch (const automation::ComError&) {
      return QString();
    }
  };
  // An id that does not convert leaves 0 here and is treated like no current row.
  int32_t id = 0;
  try {
    id = values[0].ToLong();
  } catch (const automation::ComError&) {
  }
  if (id == 0) {
    Clear();
    return;
  }
  blank_ = false;
  id_->setText(QString::number(id));
  employee_->setText(text(RecordField::kEmployeeId));
  type_->setEditText(text(RecordField::kExpenseType));
  try {
    amount_->setText(MoneyText(values[3].ToCurrency()));
  } catch (const automation::ComError&) {
    amount_->setText(text(RecordField::kAmountSpent));
  }
  description_->setText(text(RecordField::kDescription));
  // Reset before the conversion, so that a date that fails to convert cannot leave the previous
  // record's date behind for Value to return.
  shown_purchase_.reset();
  try {
    const automation::DATE purchased = values[5].ToDate();
    shown_purchase_ = purchased;
    purchased_->SetDate(purchased);
  } catch (const automation::ComError&) {
    purchased_->SetDate(std::nullopt);
  }
  submitted_->setText(text(RecordField::kDateSubmitted));
  SetModified(false);
}

Variant RecordEditor::Value(RecordField field) const {
  if (field == RecordField::kDatePurchased) {
    const TypedDate read = purchased_->Read();
    switch (read.kind) {
      case TypedDate::Kind::kEmpty:
        return Variant::String(u"");
      case TypedDate::Kind::kDate:
        // The field shows the day without its time. If 45418.75 was shown (5/6/2024, 18:00) and
        // the day still reads the same, 45418.75 goes back rather than 45418, so saving another
        // field does not drop the time.
        if (shown_purchase_ && DateText(*shown_purchase_) == DateText(read.date))
          return Variant::Date(*shown_purchase_);
        return Variant::Date(read.date);
      case TypedDate::Kind::kRefused:
        break;
    }
    return Variant::String(purchased_->text().toStdU16String());
  }
  return Variant::String(Text(field).toStdU16String());
}

// The type and the date need their own cases: their editors are not QLineEdits, so the cast in the
// default branch would give null for them.
QString RecordEditor::Text(RecordField field) const {
  switch (field) {
    case RecordField::kExpenseType:
      return type_->currentText();
    case RecordField::kDatePurchased:
      return purchased_->text();
    default:
      return qobject_cast<QLineEdit*>(editors_[static_cast<size_t>(field)])->text();
  }
}

QString RecordEditor::DateProblem() const {
  const TypedDate read = purchased_->Read();
  return read.kind == TypedDate::Kind::kRefused ? read.why : QString();
}

QString RecordEditor::Summary() const {
  return QStringLiteral("%1, %2").arg(Text(RecordField::kExpenseType),
                                      Text(RecordField::kAmountSpent));
}

// Marks the record itself, since setText on a line emits no textEdited. The mark is set even when
// the text is the same as before, and read-only fields are not refused here, so callers check
// FieldInfo(field).editable first.
void RecordEditor::SetText(RecordField field, const QString& text) {
  SetModified(true);
  switch (field) {
    case RecordField::kExpenseType:
      type_->setEditText(text);
      break;
    case RecordField::kDatePurchased:
      purchased_->line()->setText(text);
      purchased_->Settle();  // as leaving the field does
      break;
    default:
      qobject_cast<QLineEdit*>(editors_[static_cast<size_t>(field)])->setText(text);
  }
}

}  // namespace container
