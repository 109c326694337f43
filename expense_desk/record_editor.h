// The expense record's fields beside the panel: one editor for each of the seven values, each
// of the kind its value wants. Money shows as money ("1,412.80"), the expense type is chosen
// from the five types (the list stays editable, so that whatever is typed still reaches the
// panel and the panel's own refusal shows), the date purchased is typed whole or picked from a
// calendar (DateField: what was typed, or a refusal at the field), and the two values
// the database gives (the id, the date submitted) look read-only. An empty record (nothing
// current) shows empty fields, not zeros; a new expense starts empty but for today's date.
//
// Called on the host's thread only.
#ifndef EXPENSE_DESK_RECORD_EDITOR_H_
#define EXPENSE_DESK_RECORD_EDITOR_H_

#include <QGroupBox>
#include <array>
#include <optional>

#include "automation/variant.h"
#include "expense_desk/date_field.h"

class QComboBox;
class QLineEdit;

namespace container {

// The seven record values, in the order of the record.
enum class RecordField {
  kExpenseId,
  kEmployeeId,
  kExpenseType,
  kAmountSpent,
  kDescription,
  kDatePurchased,
  kDateSubmitted
};
inline constexpr size_t kRecordFieldCount = 7;

struct RecordFieldInfo {
  const char16_t* property;  // the panel's property
  const char* label;         // for messages: "Amount spent"
  const char* caption;       // beside the field, with its access key: "&Amount spent"
  bool editable;
  const char* expected;  // what a refusal asks for: "enter a number such as 12.50"
};
const RecordFieldInfo& FieldInfo(RecordField field);

// The five expense types, in the order the list shows them.
inline constexpr std::array<const char*, 5> kExpenseTypes = {"TRAVEL", "MEALS", "OFFICE", "AUTO",
                                                             "TOLL/PARK"};

// Money as a person reads it: two decimals at least (four when the value has them), the
// thousands grouped ("1,234.50", "-0.0001").
QString MoneyText(automation::Currency amount);

class RecordEditor : public QGroupBox {
  Q_OBJECT

 public:
  explicit RecordEditor(QWidget* parent = nullptr);

  // Shows the record the panel holds: the values in the record's order. A record whose id is 0
  // (none current: the table is empty, or the current row was deleted) shows empty fields.
  void Show(const std::array<automation::Variant, kRecordFieldCount>& values);
  // Empties every field: no current row.
  void Clear();
  // Starts a new expense: every field empty but the purchase date, which shows the day of
  // `today` (the person changes it when the expense was from another day).
  void StartNew(automation::DATE today);
  bool is_blank() const { return blank_; }
  // The person changed a field since the record was shown, emptied or started (typing, a type
  // picked from the list, a day from the calendar, SetText): changes not stored yet. The group's
  // title is marked ("Expense record *") while it holds them.
  bool modified() const { return modified_; }

  // What goes into the panel's property for an editable field: the text as typed (the panel's
  // conversions decide what reads), and for the date the date the field reads (the value that
  // was shown, time of day included, while the day is the same; an empty text for none).
  // Meant for a field the desk does not refuse itself: see DateProblem.
  automation::Variant Value(RecordField field) const;
  // What the field shows.
  QString Text(RecordField field) const;
  // The date purchased as its text now reads, when the desk refuses it: why, and what to type.
  // Empty when it reads as a date or is empty.
  QString DateProblem() const;
  // The type and the amount as shown, for messages: "TRAVEL, 412.80".
  QString Summary() const;
  // Sets a field as a person typing it would (tests, and the desk's own use).
  void SetText(RecordField field, const QString& text);
  QWidget* editor(RecordField field) const { return editors_[static_cast<size_t>(field)]; }
  QComboBox* type_box() const { return type_; }
  DateField* purchased_box() const { return purchased_; }

 signals:
  void modifiedChanged(bool modified);

 private:
  void SetModified(bool modified);

  std::array<QWidget*, kRecordFieldCount> editors_{};
  QLineEdit* id_ = nullptr;
  QLineEdit* employee_ = nullptr;
  QComboBox* type_ = nullptr;
  QLineEdit* amount_ = nullptr;
  QLineEdit* description_ = nullptr;
  DateField* purchased_ = nullptr;
  QLineEdit* submitted_ = nullptr;
  std::optional<automation::DATE> shown_purchase_;  // the date as read, time of day included
  bool blank_ = true;
  bool modified_ = false;
};

}  // namespace container

#endif  // EXPENSE_DESK_RECORD_EDITOR_H_
