// The expense record: the in-memory copy of one row of the table Expenses that both expense
// components hold, and the three procedures that move it between memory and the current row of
// an open recordset.
//
// One body of code serves both libraries; the only difference between them is how each spells
// the id column's name, which each passes to ReadRecord ("expenseid" in the control,
// "ExpenseID" in the class). Column names match without regard to case, so both name one column.
#ifndef EXPENSE_RECORD_EXPENSE_RECORD_H_
#define EXPENSE_RECORD_EXPENSE_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "database_engine/engine.h"

namespace expense_record {

// The seven fields, in the order of the properties of both components and of the assignments in
// ReadRecord. The fields keep the names the components expose them under.
struct ExpenseRecord {
  int32_t lngExpenseId = 0;  // the row's identity; read from the table, never written to it
  std::u16string strEmployeeId;
  std::u16string strExpenseType;
  automation::Currency curAmountSpent;
  std::u16string strDescription;
  automation::DATE dtmDatePurchased = 0;
  automation::DATE dtmDateSubmitted = 0;  // changes only by ClearRecord, ReadRecord and an insert

  friend bool operator==(const ExpenseRecord&, const ExpenseRecord&) = default;
};

// The columns of Expenses, as WriteRecord and ReadRecord name them.
inline constexpr std::u16string_view kExpensesTable = u"Expenses";
inline constexpr std::u16string_view kEmployeeIdColumn = u"EmployeeId";
inline constexpr std::u16string_view kExpenseTypeColumn = u"ExpenseType";
inline constexpr std::u16string_view kAmountSpentColumn = u"AmountSpent";
inline constexpr std::u16string_view kDescriptionColumn = u"Description";
inline constexpr std::u16string_view kDatePurchasedColumn = u"DatePurchased";
inline constexpr std::u16string_view kDateSubmittedColumn = u"DateSubmitted";

// 1 January 1980, midnight: the date "1/1/1980" reads as, whatever the locale's day order.
automation::DATE DefaultRecordDate();

// Sets every field to its default: id 0, the three texts empty, amount 0, both dates
// 1 January 1980 at midnight. Touches no database object and cannot fail.
void ClearRecord(ExpenseRecord& record);

// Assigns the six data columns of the row begun by AddNew or Edit, in order, each as its own type
// (texts as String, an empty text as an empty String rather than Null). The id column is never
// assigned. Commits nothing: the caller runs Update. The first failing assignment ends the
// procedure with the engine's error; the columns before it stay assigned on the pending row.
void WriteRecord(const ExpenseRecord& record, database_engine::Recordset& recordset);

// Copies the current row into the record with the Automation operations: the id and the amount
// as Integer 0 + value (so a text that reads as a number serves, and Null fails), the texts as
// "" & value (Null reads as ""), the dates converted directly. Each field is assigned as soon as
// its column is converted, so a failure (the engine's error, or 94 "Invalid use of Null", 13
// "Type mismatch", 6 "Overflow") leaves the fields before the failing column holding the new
// row's values and the rest unchanged.
void ReadRecord(ExpenseRecord& record, database_engine::Recordset& recordset,
                std::u16string_view id_column);

}  // namespace expense_record

#endif  // EXPENSE_RECORD_EXPENSE_RECORD_H_
