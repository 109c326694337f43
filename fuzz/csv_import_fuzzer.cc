// CSV import: any bytes either read as records (and as rows for the table) or give one error
// naming a line. What reads must survive being written out: the records come back field for
// field, and the rows come back with the same ids, texts, amounts and dates, so that an export
// of an import imports again to the same table.
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "automation/variant.h"
#include "database_engine/expense_file.h"
#include "fuzz/fuzz_input.h"
#include "tools/expensedb/csv.h"
#include "tools/expensedb/expense_csv.h"

namespace {

void CheckRecordsRoundTrip(const expensedb::CsvParse& parsed) {
  std::string written;
  for (const expensedb::CsvRecord& record : parsed.records) {
    expensedb::AppendCsvRecord(written, record.fields);
  }
  const expensedb::CsvParse again = expensedb::ParseCsv(written);
  if (again.error || again.records.size() != parsed.records.size()) std::abort();
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    if (again.records[i].fields != parsed.records[i].fields) std::abort();
  }
}

std::string ExportText(const expensedb::ImportPlan& plan) {
  std::string text = expensedb::HeaderCsv();
  for (const expensedb::ImportRow& row : plan.rows) expensedb::AppendRowCsv(text, row.row);
  return text;
}

bool SameValue(const automation::Variant& a, const automation::Variant& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case automation::VT_DATE:
      return automation::DateDiffSeconds(a.ToDate(), b.ToDate()) == 0;
    case automation::VT_CY:
      return a.ToCurrency().ten_thousandths == b.ToCurrency().ten_thousandths;
    default:
      return a.ToString() == b.ToString();
  }
}

void CheckRowsRoundTrip(const expensedb::ImportPlan& plan) {
  const std::string exported = ExportText(plan);
  const expensedb::ImportPlan again = expensedb::PlanImport(exported);
  if (again.error || again.rows.size() != plan.rows.size()) std::abort();
  for (size_t i = 0; i < plan.rows.size(); ++i) {
    const database_engine::ExpenseRow& before = plan.rows[i].row;
    const database_engine::ExpenseRow& after = again.rows[i].row;
    if (before.expense_id != after.expense_id) std::abort();
    for (size_t c = 0; c < before.columns.size(); ++c) {
      if (!SameValue(before.columns[c], after.columns[c])) std::abort();
    }
  }
  // Once exported, the text is settled: exporting its import gives it back byte for byte.
  if (ExportText(again) != exported) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::BytesAsText(data, size);
  const expensedb::CsvParse parsed = expensedb::ParseCsv(text);
  if (parsed.error) {
    if (!parsed.records.empty() || parsed.error->line == 0) std::abort();
  } else {
    CheckRecordsRoundTrip(parsed);
  }
  const expensedb::ImportPlan plan = expensedb::PlanImport(text);
  if (plan.error) {
    if (!plan.rows.empty() || plan.error->line == 0) std::abort();
    return 0;
  }
  CheckRowsRoundTrip(plan);
  return 0;
}
