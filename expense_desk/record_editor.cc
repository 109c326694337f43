#include "expense_desk/record_editor.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <cstdlib>

#include "automation/currency_text.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "container/qt_text.h"

namespace container {

using automation::Variant;

namespace {

constexpr std::array<RecordFieldInfo, kRecordFieldCount> kFields = {{
    {u"lngExpenseId", "Expense ID", "Expense ID", false, nullptr},
    {u"strEmployeeId", "Employee ID", "Empl&oyee ID", true,
     "enter the employee's ID, such as E1001"},
    {u"strExpenseType", "Expense type", "Expense t&ype", true,
     "choose TRAVEL, MEALS, OFFICE, AUTO or TOLL/PARK from the list"},
    {u"curAmountSpent", "Amount spent", "&Amount spent", true, "enter a number such as 12.50"},
    {u"strDescription", "Description", "Des&cription", true, "enter a short description"},
    {u"dtmDatePurchased", "Date purchased", "Date pu&rchased", true,
     "pick a date from the calendar or type one such as 5/6/2024"},
    {u"dtmDateSubmitted", "Date submitted", "Date submitted", false, nullptr},
}};

// The earliest day a Date holds stands for "no date": the editor shows it empty.
const QDate kNoDate(100, 1, 1);

QDate QDateOf(automation::DATE date) {
  const automation::DateParts parts = automation::PartsFromDate(date);
  return QDate(parts.year, parts.month, parts.day);
}

// A date editor that can stand empty. A click into an empty one starts from today, so the
// calendar opens on this month rather than in the year 100; so does a digit typed into it
// (reached with Tab or its access key), which then replaces the date from its first part on.
class OptionalDateEdit final : public QDateEdit {
 public:
  OptionalDateEdit() {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("M/d/yyyy"));
    setMinimumDate(kNoDate);
    setSpecialValueText(QStringLiteral(" "));
    setDate(kNoDate);
  }
  bool blank() const { return date() == kNoDate; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (blank()) setDate(QDate::currentDate());
    QDateEdit::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const QString typed = event->text();
    const bool digit = !typed.isEmpty() && typed[0].isDigit();
    if (blank() && digit) {
      setDate(QDate::currentDate());
      setCurrentSection(sectionAt(0));
      setSelectedSection(currentSection());
    }
    // A digit that completes a part (a month of 5 takes no second digit) moves on to the next
    // part by itself; the "/" the person types after it is that same step, taken once, so that
    // "5/6/2024" reads as typed.
    if (typed == QStringLiteral("/") && moved_on_) {
      moved_on_ = false;
      event->accept();
      return;
    }
    const Section before = currentSection();
    QDateEdit::keyPressEvent(event);
    moved_on_ = digit && currentSection() != before;
  }
  void focusInEvent(QFocusEvent* event) override {
    moved_on_ = false;
    QDateEdit::focusInEvent(event);
  }

 private:
  bool moved_on_ = false;
};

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
  type_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* type : kExpenseTypes) type_->addItem(QString::fromLatin1(type));
  type_->lineEdit()->setPlaceholderText(QStringLiteral("choose a type"));
  amount_ = new QLineEdit;
  amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  amount_->setPlaceholderText(QStringLiteral("0.00"));
  // A number that reads is shown as money once the person leaves the field; anything else is
  // left as typed, for the panel to refuse.
  connect(amount_, &QLineEdit::editingFinished, this, [this] {
    try {
      const Variant typed = Variant::String(amount_->text().toStdU16String());
      if (!amount_->text().trimmed().isEmpty()) amount_->setText(MoneyText(typed.ToCurrency()));
    } catch (const automation::ComError&) {
    }
  });
  description_ = new QLineEdit;
  purchased_ = new OptionalDateEdit;
  submitted_ = ReadOnlyLine();
  editors_ = {id_, employee_, type_, amount_, description_, purchased_, submitted_};

  auto* layout = new QFormLayout(this);
  layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    editors_[i]->setObjectName(QString::fromStdU16String(kFields[i].property));
    layout->addRow(QString::fromUtf8(kFields[i].caption), editors_[i]);
  }
  Clear();
}

void RecordEditor::Clear() {
  for (QLineEdit* line : {id_, employee_, amount_, description_, submitted_}) line->clear();
  type_->setCurrentIndex(-1);
  type_->clearEditText();
  purchased_->setDate(kNoDate);
  shown_purchase_.reset();
  blank_ = true;
}

void RecordEditor::StartNew(automation::DATE today) {
  Clear();
  purchased_->setDate(QDateOf(today));
}

void RecordEditor::Show(const std::array<Variant, kRecordFieldCount>& values) {
  auto text = [&](RecordField field) -> QString {
    try {
      return ToQString(values[static_cast<size_t>(field)].ToString());
    } catch (const automation::ComError&) {
      return QString();
    }
  };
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
  shown_purchase_.reset();
  try {
    const automation::DATE purchased = values[5].ToDate();
    shown_purchase_ = purchased;
    purchased_->setDate(QDateOf(purchased));
  } catch (const automation::ComError&) {
    purchased_->setDate(kNoDate);
  }
  submitted_->setText(text(RecordField::kDateSubmitted));
}

Variant RecordEditor::Value(RecordField field) const {
  if (field == RecordField::kDatePurchased) {
    if (purchased_->date() == kNoDate) return Variant::String(u"");
    if (shown_purchase_ && QDateOf(*shown_purchase_) == purchased_->date())
      return Variant::Date(*shown_purchase_);
    const QDate day = purchased_->date();
    automation::DateParts parts;
    parts.year = day.year();
    parts.month = day.month();
    parts.day = day.day();
    return Variant::Date(automation::DateFromParts(parts).value_or(0));
  }
  return Variant::String(Text(field).toStdU16String());
}

QString RecordEditor::Text(RecordField field) const {
  switch (field) {
    case RecordField::kExpenseType:
      return type_->currentText();
    case RecordField::kDatePurchased:
      return purchased_->date() == kNoDate ? QString() : purchased_->text();
    default:
      return qobject_cast<QLineEdit*>(editors_[static_cast<size_t>(field)])->text();
  }
}

QString RecordEditor::Summary() const {
  return QStringLiteral("%1, %2").arg(Text(RecordField::kExpenseType),
                                      Text(RecordField::kAmountSpent));
}

void RecordEditor::SetText(RecordField field, const QString& text) {
  switch (field) {
    case RecordField::kExpenseType:
      type_->setEditText(text);
      break;
    case RecordField::kDatePurchased: {
      if (text.isEmpty()) {
        purchased_->setDate(kNoDate);
        break;
      }
      // Read as the panel reads a date text, so a test or a paste means what the panel means.
      try {
        purchased_->setDate(QDateOf(Variant::String(text.toStdU16String()).ToDate()));
      } catch (const automation::ComError&) {
        purchased_->setDate(kNoDate);
      }
      break;
    }
    default:
      qobject_cast<QLineEdit*>(editors_[static_cast<size_t>(field)])->setText(text);
  }
}

}  // namespace container
