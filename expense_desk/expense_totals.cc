#include "expense_desk/expense_totals.h"

#include <cstdio>
#include <set>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/hresult.h"
#include "database_engine/engine.h"

namespace container {

namespace {

// Places of the columns in the table's order (0 is ExpenseID).
constexpr size_t kTypeColumn = 2;
constexpr size_t kAmountColumn = 3;
constexpr size_t kPurchasedColumn = 5;

void Add(Total& total, automation::Currency amount) {
  // A total that cannot be held is an error, not a wrong sum.
  if (__builtin_add_overflow(total.amount.ten_thousandths, amount.ten_thousandths,
                             &total.amount.ten_thousandths))
    throw automation::ComError(
        automation::error_number::kOverflow, u"Expense desk summary",
        u"The total of the amounts spent is beyond what a Currency value holds "
        u"(922,337,203,685,477.5807).");
  ++total.count;
}

std::string MonthOf(const automation::Variant& purchased) {
  if (purchased.IsNull() || purchased.IsEmpty()) return std::string();
  try {
    const automation::DateParts parts = automation::PartsFromDate(purchased.ToDate());
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d", parts.year, parts.month);
    return key;
  } catch (const automation::ComError&) {
    return std::string();
  }
}

}  // namespace

std::optional<ExpenseTotals> TotalExpenses(const std::string& path, const std::atomic<bool>* stop) {
  ExpenseTotals totals;
  // Row by row through the engine's live cursor, each move a read of its own: a walk in one
  // snapshot would hold the file's read lock for the whole walk (seconds at a million rows),
  // and every change made meanwhile on the window's thread would wait for it.
  std::shared_ptr<database_engine::Database> database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(path));
  std::shared_ptr<database_engine::Recordset> rows;
  auto close = [&] {
    try {
      if (rows) rows->Close();
      database->Close();
    } catch (const automation::ComError&) {
      // Only read from: nothing is lost.
    }
  };
  try {
    rows = database->OpenRecordset(u"Expenses");
    int64_t seen = 0;
    if (!(rows->Bof() && rows->Eof())) {
      for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
        if (stop != nullptr && (++seen & 0x3ff) == 0 && stop->load(std::memory_order_relaxed)) {
          close();
          return std::nullopt;
        }
        const automation::Variant amount_value = rows->FieldValueAt(kAmountColumn);
        const automation::Currency amount = amount_value.IsNull() || amount_value.IsEmpty()
                                                ? automation::Currency{0}
                                                : amount_value.ToCurrency();
        const automation::Variant type = rows->FieldValueAt(kTypeColumn);
        Add(totals.all, amount);
        Add(totals.by_type[type.IsNull() || type.IsEmpty() ? std::u16string() : type.ToString()],
            amount);
        Add(totals.by_month[MonthOf(rows->FieldValueAt(kPurchasedColumn))], amount);
      }
    }
  } catch (const automation::ComError&) {
    close();
    throw;
  }
  close();
  return totals;
}

std::string MonthLabel(const std::string& month) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, number = 0;
  if (month.empty() || std::sscanf(month.c_str(), "%d-%d", &year, &number) != 2 || number < 1 ||
      number > 12)
    return "No date";
  return std::string(kMonths[number - 1]) + " " + std::to_string(year);
}

std::vector<std::string> ChartedMonthLabels(const std::vector<std::string>& months) {
  std::vector<std::string> names, labels;
  for (const std::string& month : months) {
    const std::string label = MonthLabel(month);  // "Mar 2024"
    const size_t space = label.find(' ');
    names.push_back(label.substr(0, space));
    // The year's last two digits keep the label as narrow as the month's name, so that the
    // labels of a dozen bars still fit under them.
    labels.push_back(
        space == std::string::npos ? label : names.back() + "\n'" + label.substr(label.size() - 2));
  }
  const std::set<std::string> distinct(names.begin(), names.end());
  return distinct.size() == names.size() ? names : labels;
}

}  // namespace container
