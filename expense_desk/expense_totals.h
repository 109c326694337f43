// Totals of an expense table: the amount spent by expense type and by month of purchase, and
// over all rows. Computed by the database (one grouped query of the ledger's reader,
// expense_reader.h), with a connection of its own, on whichever thread calls it (the desk calls
// it off its window's thread). Nothing here touches the toolkit.
#ifndef EXPENSE_DESK_EXPENSE_TOTALS_H_
#define EXPENSE_DESK_EXPENSE_TOTALS_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "database_engine/expense_reader.h"

namespace container {

struct Total {
  automation::Currency amount{0};
  int64_t count = 0;
};

struct ExpenseTotals {
  Total all;
  // By the type as stored (the five types, or whatever another program stored).
  std::map<std::u16string, Total> by_type;
  // By month of purchase, "2024-03" (so the keys sort by time); "" for rows without a date.
  std::map<std::string, Total> by_month;
};

// Totals the expense table of the database `path` (a file or a server URI). Throws the engine's
// ComError (3026 when a total leaves the Currency range). When `stop` is true before the query
// starts or once it is done, nothing is returned.
std::optional<ExpenseTotals> TotalExpenses(const std::string& path,
                                           const std::atomic<bool>* stop = nullptr);
// The same totals from the reader's grouped answer.
ExpenseTotals TotalsOf(const database_engine::GroupedTotals& grouped);

// "2024-03" as a person reads it: "Mar 2024"; "" as "No date".
std::string MonthLabel(const std::string& month);
// The labels under the bars of the months charted ("2024-03", oldest first): the month's name
// alone ("Mar") while no two share one, else the name over the year ("Mar\n'24") for every
// bar, so that Dec 2024 and Dec 2026 stay two bars (a chart's axis has one place per label).
std::vector<std::string> ChartedMonthLabels(const std::vector<std::string>& months);

}  // namespace container

#endif  // EXPENSE_DESK_EXPENSE_TOTALS_H_
