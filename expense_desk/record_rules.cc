/*
 * Checks a record's fields one at a time and stops at the first that breaks a rule, pairing that
 * field with a sentence headed by its label. The order of the checks decides which of several
 * problems is reported.
 */
#include "expense_desk/record_rules.h"

#include "automation/error.h"
#include "automation/hresult.h"
#include "automation/variant.h"

namespace container {

namespace {

FieldRefusal Refuse(RecordField field, const QString& why) {
  // Both texts go into one arg() call, so a "%1" the person typed, quoted inside `why`, stays as
  // typed instead of being filled in.
  return {field, QStringLiteral("%1: %2").arg(QString::fromUtf8(FieldInfo(field).label), why)};
}

}  // namespace

std::optional<FieldRefusal> CheckRecord(const RecordEditor& record) {
  if (record.Text(RecordField::kEmployeeId).trimmed().isEmpty())
    return Refuse(RecordField::kEmployeeId,
                  QStringLiteral("a record needs one; enter the employee's ID, such as E1001."));
  if (record.Text(RecordField::kExpenseType).trimmed().isEmpty())
    return Refuse(RecordField::kExpenseType,
                  QStringLiteral("a record needs one; choose TRAVEL, MEALS, OFFICE, AUTO or "
                                 "TOLL/PARK from the list."));
  const QString amount = record.Text(RecordField::kAmountSpent);
  if (amount.trimmed().isEmpty())
    return Refuse(RecordField::kAmountSpent,
                  QStringLiteral("a record needs one; enter a number such as 12.50."));
  try {
    // Converted only to see whether it throws; the value is dropped. Text such as "twelve" ends in
    // the second sentence below, an overflow in the first.
    automation::Variant::String(amount.toStdU16String()).ToCurrency();
  } catch (const automation::ComError& error) {
    return Refuse(
        RecordField::kAmountSpent,
        error.number() == automation::error_number::kOverflow
            ? QStringLiteral("%1 is more than an amount can hold; enter a smaller one.").arg(amount)
            : QStringLiteral("\"%1\" is not a number; enter one such as 12.50.").arg(amount));
  }
  if (const QString why = record.DateProblem(); !why.isEmpty())
    return Refuse(RecordField::kDatePurchased, why);
  return std::nullopt;
}

}  // namespace container
