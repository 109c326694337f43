// What the desk itself asks of a record before New or Update may store it, in one place: the
// form's ValidateData handler refuses the change (Response = cancel) when the record breaks one
// of these, so the panel stores nothing. The rules:
//   - Employee ID is not empty;
//   - Expense type is not empty (which types the panel takes is the panel's own rule);
//   - Amount spent reads as a number;
//   - Date purchased, when not empty, reads as a date (DateField's reading).
// An empty date purchased is the panel's to refuse, with its own error.
#ifndef EXPENSE_DESK_RECORD_RULES_H_
#define EXPENSE_DESK_RECORD_RULES_H_

#include <QString>
#include <optional>

#include "expense_desk/record_editor.h"

namespace container {

struct FieldRefusal {
  RecordField field;
  QString sentence;  // "Amount spent: "twelve" is not a number. Enter one such as 12.50."
};

// The first field, in the record's order, that the rules refuse; nullopt when none.
std::optional<FieldRefusal> CheckRecord(const RecordEditor& record);

}  // namespace container

#endif  // EXPENSE_DESK_RECORD_RULES_H_
