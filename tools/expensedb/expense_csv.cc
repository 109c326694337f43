#include "tools/expensedb/expense_csv.h"

#include <array>
#include <limits>

#include "automation/date_time.h"
#include "automation/error.h"
#include "database_engine/expense_schema.h"
#include "database_engine/stored_date.h"

namespace expensedb {
namespace {

using automation::Variant;
using database_engine::ColumnKind;
using database_engine::kExpenseColumnCount;
using database_engine::kExpenseColumns;

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

ImportPlan Fail(size_t line, std::string message) {
  return ImportPlan{{}, CsvError{line, std::move(message)}};
}

std::optional<int64_t> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return value;
}

std::optional<automation::DATE> ParseDateText(std::string_view text) {
  if (std::optional<automation::DATE> stored = database_engine::ParseStoredDate(text)) {
    return stored;
  }
  if (text.empty()) return std::nullopt;
  try {
    return automation::ParseDate(automation::Utf16FromUtf8(text));
  } catch (const automation::ComError&) {
    return std::nullopt;
  }
}

std::string TextOf(const Variant& value, ColumnKind kind) {
  if (value.IsNull() || value.IsEmpty()) return "";
  switch (kind) {
    case ColumnKind::kMoney:
      if (value.type() == automation::VT_CY) {
        return FormatMoney(value.ToCurrency().ten_thousandths);
      }
      break;
    case ColumnKind::kDate:
      if (value.type() == automation::VT_DATE) {
        if (auto text = database_engine::FormatStoredDate(value.ToDate())) return *text;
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

std::string FormatMoney(int64_t ten_thousandths) {
  // In unsigned arithmetic so that the most negative amount has a magnitude too.
  const bool negative = ten_thousandths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ten_thousandths)
                                      : static_cast<uint64_t>(ten_thousandths);
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  while (fraction.size() > 2 && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

std::optional<int64_t> ParseMoney(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || fraction.size() > 4 ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative amount
  const auto add_digit = [&](char c) {
    if (c < '0' || c > '9') return false;
    if (magnitude > (kLimit - (c - '0')) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
    return true;
  };
  for (char c : whole) {
    if (!add_digit(c)) return std::nullopt;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!add_digit(i < fraction.size() ? fraction[i] : '0')) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

ImportPlan PlanImport(std::string_view csv_text) {
  CsvParse parsed = ParseCsv(csv_text);
  if (parsed.error) return ImportPlan{{}, parsed.error};
  if (parsed.records.empty()) return Fail(1, "there is no header row");

  // Which column each field of a row is.
  const CsvRecord& header = parsed.records.front();
  std::array<size_t, kExpenseColumnCount> field_of;
  field_of.fill(SIZE_MAX);
  for (size_t f = 0; f < header.fields.size(); ++f) {
    const std::optional<size_t> column =
        database_engine::FindExpenseColumn(std::string_view(header.fields[f]));
    if (!column) {
      return Fail(header.line, "the header names " + Quoted(header.fields[f]) +
                                   ", which is not a column of the table Expenses");
    }
    if (field_of[*column] != SIZE_MAX) {
      return Fail(header.line, "the header names the column " +
                                   std::string(kExpenseColumns[*column].name_utf8) + " twice");
    }
    field_of[*column] = f;
  }
  for (size_t c = 0; c < kExpenseColumnCount; ++c) {
    if (field_of[c] == SIZE_MAX) {
      return Fail(header.line,
                  "the header lacks the column " + std::string(kExpenseColumns[c].name_utf8));
    }
  }

  ImportPlan plan;
  for (size_t r = 1; r < parsed.records.size(); ++r) {
    const CsvRecord& record = parsed.records[r];
    if (record.fields.size() == 1 && record.fields[0].empty()) continue;  // an empty line
    if (record.fields.size() != kExpenseColumnCount) {
      return Fail(record.line,
                  std::to_string(record.fields.size()) + " fields where the header has 7");
    }
    ImportRow row{record.line, {}};
    for (size_t c = 0; c < kExpenseColumnCount; ++c) {
      const database_engine::ExpenseColumn& column = kExpenseColumns[c];
      const std::string& text = record.fields[field_of[c]];
      const std::string where = "column " + std::string(column.name_utf8) + ": ";
      switch (column.kind) {
        case ColumnKind::kId:
          if (!text.empty()) {
            row.row.expense_id = ParseId(text);
            if (!row.row.expense_id) {
              return Fail(record.line, where + Quoted(text) +
                                           " is not an id (a whole number 1 to 2147483647, or "
                                           "empty for a new one)");
            }
          }
          break;
        case ColumnKind::kText:
          row.row.columns[c - 1] = Variant::Utf8String(text);
          break;
        case ColumnKind::kMoney: {
          const std::optional<int64_t> amount = ParseMoney(text);
          if (!amount) {
            return Fail(record.line, where + Quoted(text) +
                                         " is not an amount (digits with at most four decimals, "
                                         "such as 12.50)");
          }
          row.row.columns[c - 1] = Variant::FromCurrency(automation::Currency{*amount});
          break;
        }
        case ColumnKind::kDate: {
          const std::optional<automation::DATE> date = ParseDateText(text);
          if (!date) {
            return Fail(record.line, where + Quoted(text) +
                                         " is not a date (such as 2024-01-31 13:45:00 or "
                                         "1/31/2024 1:45:00 PM)");
          }
          row.row.columns[c - 1] = Variant::Date(*date);
          break;
        }
      }
    }
    plan.rows.push_back(std::move(row));
  }
  return plan;
}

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
  for (size_t c = 1; c < kExpenseColumnCount; ++c) {
    fields.push_back(TextOf(row.columns[c - 1], kExpenseColumns[c].kind));
  }
  AppendCsvRecord(out, fields);
}

}  // namespace expensedb
