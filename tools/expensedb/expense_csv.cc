/*
 * Turns CSV records into typed expense rows and stops at the first record it cannot accept. The
 * constructor reads the header and fills field_of_, the map from table column to field position,
 * before a row can be read. Next then pulls a record from the CsvReader, walks the columns in
 * table order through that map and converts each text by the column's kind. CSV errors and
 * conversion errors both end in error_, after which Next answers false. PlanImport runs the same
 * path over text in memory.
 */
#include "tools/expensedb/expense_csv.h"

#include <algorithm>
#include <array>
#include <limits>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/stored_date.h"
#include "database_engine/expense_file.h"
#include "database_engine/expense_schema.h"
#include "expense_record/expense_type_rule.h"
#include "tools/command_line/command_line.h"

namespace expensedb {
namespace {

using automation::Variant;
using database_engine::ColumnKind;
using database_engine::kExpenseColumnCount;
using database_engine::kExpenseColumns;

// Names and values in messages are quoted as every tool's messages quote them.
std::string Quoted(std::string_view text) {
  return tool_command_line::Quote(text);
}

// The place of ExpenseType among the seven columns.
constexpr size_t kExpenseTypeColumn = 2;
// The type rule is applied by position, so a reordered column table has to stop the build here
// rather than let the rule check another column.
static_assert(kExpenseColumns[kExpenseTypeColumn].name_utf8 == std::string_view("ExpenseType"));

// The ten-character limit keeps the sum below 10^10, so the int64_t cannot overflow before the
// range check: "2147483648" passes the loop and is refused after it. Leading zeros count toward
// the limit, so "0000000007" gives 7; signs and blanks are refused.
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

// The stored form is tried first and the general form second. A ComError becomes nullopt so that
// Next can report the line and column itself.
std::optional<automation::DATE> ParseDateText(std::string_view text) {
  if (std::optional<automation::DATE> stored = automation::ParseStoredDate(text)) {
    return stored;
  }
  if (text.empty()) return std::nullopt;
  try {
    return automation::ParseDate(automation::Utf16FromUtf8(text));
  } catch (const automation::ComError&) {
    return std::nullopt;
  }
}

}  // namespace

// The result of ReadHeader is not returned, so callers learn of a bad header from error(). `csv`
// is held by reference and must outlive this reader.
ImportReader::ImportReader(CsvReader& csv, ExpenseTypes types) : csv_(csv), types_(types) {
  ReadHeader();
}

bool ImportReader::Fail(size_t line, std::string message) {
  error_ = CsvError{line, std::move(message)};
  return false;
}

bool ImportReader::ReadHeader() {
  if (!csv_.Next(record_)) {
    if (csv_.error()) return Fail(csv_.error()->line, csv_.error()->message);
    return Fail(1, "there is no header row");
  }
  // Which field of a row each column is.
  field_of_.fill(SIZE_MAX);
  // SIZE_MAX marks a column not yet named, which serves both the duplicate check here and the
  // missing check below. A header starting with ExpenseType sets field_of_[2] to 0.
  for (size_t f = 0; f < record_.fields.size(); ++f) {
    const std::optional<size_t> column =
        database_engine::FindExpenseColumn(std::string_view(record_.fields[f]));
    if (!column) {
      return Fail(record_.line, "the header names " + Quoted(record_.fields[f]) +
                                    ", which is not a column of the table Expenses");
    }
    if (field_of_[*column] != SIZE_MAX) {
      return Fail(record_.line, "the header names the column " +
                                    std::string(kExpenseColumns[*column].name_utf8) + " twice");
    }
    field_of_[*column] = f;
  }
  for (size_t c = 0; c < kExpenseColumnCount; ++c) {
    if (field_of_[c] == SIZE_MAX) {
      return Fail(record_.line,
                  "the header lacks the column " + std::string(kExpenseColumns[c].name_utf8));
    }
  }
  return true;
}

bool ImportReader::Next(ImportRow& row) {
  if (error_) return false;
  // An empty line arrives as one empty field, and so does a line holding just a pair of quotes;
  // both are skipped.
  do {
    if (!csv_.Next(record_)) {
      if (csv_.error()) return Fail(csv_.error()->line, csv_.error()->message);
      return false;
    }
  } while (record_.fields.size() == 1 && record_.fields[0].empty());  // an empty line
  // The lookups through field_of_ below rely on this count; a shorter record would be indexed past
  // its end.
  if (record_.fields.size() != kExpenseColumnCount) {
    return Fail(record_.line,
                std::to_string(record_.fields.size()) + " fields where the header has 7");
  }
  row.line = record_.line;
  // An empty id leaves the loop early without assigning, so a reused `row` would otherwise keep
  // the id of the row before.
  row.row.expense_id.reset();
  for (size_t c = 0; c < kExpenseColumnCount; ++c) {
    const database_engine::ExpenseColumn& column = kExpenseColumns[c];
    const std::string& text = record_.fields[field_of_[c]];
    // Gives false, so each caller can return it directly. Columns converted earlier are already in
    // `row` by then, so its content means nothing after a refusal.
    const auto refuse = [&](std::string_view why) {
      return Fail(record_.line, "column " + std::string(column.name_utf8) + ": " + Quoted(text) +
                                    " " + std::string(why));
    };
    if (column.kind == ColumnKind::kId) {
      if (text.empty()) continue;
      row.row.expense_id = ParseId(text);
      if (!row.row.expense_id) {
        return refuse("is not an id (a whole number 1 to 2147483647, or empty for a new one)");
      }
      continue;
    }
    // The id has its own member, so `columns` starts at the second table column: ExpenseType, c =
    // 2, goes to columns[1]. The id must stay column 0, or c - 1 would wrap.
    Variant& value = row.row.columns[c - 1];
    switch (column.kind) {
      case ColumnKind::kId:
        break;
      case ColumnKind::kText:
        // An empty type is the record's own cleared value, which the components store too (a
        // blank record inserted), so it is taken under the rule as well.
        if (c == kExpenseTypeColumn && types_ == ExpenseTypes::kRule && !text.empty()) {
          std::optional<std::u16string> accepted =
              expense_record::AcceptExpenseType(automation::Utf16FromUtf8(text));
          if (!accepted) {
            return refuse("is refused: " +
                          automation::Utf8FromUtf16(expense_record::ExpenseTypeRefusalText()) +
                          " (--any-type imports the types as they are)");
          }
          value = Variant::String(*accepted);
        } else {
          value = Variant::Utf8String(text);
        }
        break;
      case ColumnKind::kMoney: {
        const std::optional<automation::Currency> amount = automation::ParseCurrencyText(text);
        if (!amount)
          return refuse("is not an amount (digits with at most four decimals, such as 12.50)");
        value = Variant::FromCurrency(*amount);
        break;
      }
      case ColumnKind::kDate: {
        const std::optional<automation::DATE> date = ParseDateText(text);
        if (!date) {
          return refuse("is not a date (such as 2024-01-31 13:45:00 or 1/31/2024 1:45:00 PM)");
        }
        value = Variant::Date(*date);
        break;
      }
    }
  }
  return true;
}

ImportPlan PlanImport(std::string_view csv_text, ExpenseTypes types) {
  // The lambda shortens the parameter itself on each call, so the next block starts where this one
  // ended; once it is empty the count is 0, which CsvReader takes as the end.
  CsvReader csv([&csv_text](char* buffer, size_t capacity) {
    const size_t count = std::min(capacity, csv_text.size());
    std::copy_n(csv_text.data(), count, buffer);
    csv_text.remove_prefix(count);
    return count;
  });
  ImportReader reader(csv, types);
  ImportPlan plan;
  ImportRow row;
  while (reader.Next(row)) plan.rows.push_back(row);
  if (reader.error()) return ImportPlan{{}, reader.error()};
  return plan;
}

}  // namespace expensedb
