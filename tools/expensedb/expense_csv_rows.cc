/*
 * Turns expense rows into CSV text, one record at a time, appended to a string the caller owns.
 * Header and rows both follow the schema's column table, so their fields keep the same order, and
 * a value's text depends on its column's kind and the type actually stored.
 */
#include "tools/expensedb/expense_csv_rows.h"

#include <vector>

#include "automation/stored_date.h"
#include "database_engine/expense_schema.h"
#include "tools/expensedb/csv.h"

namespace expensedb {
namespace {

using automation::Variant;
using database_engine::ColumnKind;
using database_engine::kExpenseColumnCount;
using database_engine::kExpenseColumns;

std::string TextOf(const Variant& value, ColumnKind kind) {
  if (value.IsNull() || value.IsEmpty()) return "";
  // A value whose stored type does not match its column's kind, or a date that has no text form,
  // leaves the switch and gets its general text below.
  switch (kind) {
    case ColumnKind::kMoney:
      if (value.type() == automation::VT_CY) {
        return automation::CurrencyText(value.ToCurrency(), kExportedAmount);
      }
      break;
    case ColumnKind::kDate:
      if (value.type() == automation::VT_DATE) {
        if (auto text = automation::FormatStoredDate(value.ToDate())) return *text;
      }
      break;
    case ColumnKind::kId:
    case ColumnKind::kText:
      break;
  }
  if (value.type() == (automation::VT_ARRAY | automation::VT_UI1)) {
    const std::vector<uint8_t> bytes = value.ToBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.ToUtf8();
}

}  // namespace

std::string HeaderCsv() {
  std::vector<std::string> names;
  for (const auto& column : kExpenseColumns) names.emplace_back(column.name_utf8);
  std::string out;
  AppendCsvRecord(out, names);
  return out;
}

void AppendRowCsv(std::string& out, const database_engine::ExpenseRow& row) {
  std::vector<std::string> fields;
  fields.reserve(kExpenseColumnCount);
  fields.push_back(row.expense_id ? std::to_string(*row.expense_id) : "");
  // The id is kept outside row.columns, so schema column 3 reads columns[2].
  for (size_t c = 1; c < kExpenseColumnCount; ++c) {
    fields.push_back(TextOf(row.columns[c - 1], kExpenseColumns[c].kind));
  }
  AppendCsvRecord(out, fields);
}

}  // namespace expensedb
