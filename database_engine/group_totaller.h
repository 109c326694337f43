// The summary's two groupings (by type, by month of purchase) added up from the rows of one
// grouped query by type and month together, which each backend's reader runs: one pass over the
// table instead of two. Also checks the month texts: a purchase date that is not a date text
// (another program's) gives no month.
#ifndef DATABASE_ENGINE_GROUP_TOTALLER_H_
#define DATABASE_ENGINE_GROUP_TOTALLER_H_

#include <map>
#include <string>
#include <string_view>

#include "database_engine/expense_reader.h"

namespace database_engine {

class GroupTotaller {
 public:
  // One group's rows: the type as UTF-8 ("" for none), the purchase date's first seven
  // characters as stored ("2024-03"; anything else counts as no date).
  void Add(const std::string& type, std::string_view month, const MatchTotal& total);
  // Raises the engine's "value too large" when a total leaves the Currency range.
  GroupedTotals Totals() const;

 private:
  std::map<std::string, MatchTotal> by_type_;
  std::map<std::string, MatchTotal> by_month_;
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_GROUP_TOTALLER_H_
