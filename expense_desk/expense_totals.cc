#include "expense_desk/expense_totals.h"

#include <cstdio>
#include <set>

#include "automation/error.h"

namespace container {

std::optional<ExpenseTotals> TotalExpenses(const std::string& path, const std::atomic<bool>* stop) {
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  if (stopped()) return std::nullopt;
  // The database adds up: one grouped query on a connection of the reader's own. A newer
  // refresh stops it between its steps, so that refreshes asked in a quick run of changes do
  // not all read the whole table side by side.
  std::unique_ptr<database_engine::ExpenseReader> reader =
      database_engine::ExpenseReader::Open(path);
  reader->StopWhen(stop);
  std::optional<database_engine::GroupedTotals> grouped;
  try {
    grouped = reader->Grouped({});
  } catch (const automation::ComError&) {
    if (stopped()) return std::nullopt;
    throw;
  }
  if (stopped()) return std::nullopt;
  return TotalsOf(*grouped);
}

ExpenseTotals TotalsOf(const database_engine::GroupedTotals& grouped) {
  ExpenseTotals totals;
  totals.all = {grouped.all.amount, grouped.all.count};
  for (const auto& [type, total] : grouped.by_type)
    totals.by_type[type] = {total.amount, total.count};
  for (const auto& [month, total] : grouped.by_month)
    totals.by_month[month] = {total.amount, total.count};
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
