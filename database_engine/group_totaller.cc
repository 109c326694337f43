/*
 * Adds each group of a query by type and month into two maps at once, then lists both in key
 * order.
 */
#include "database_engine/group_totaller.h"

#include "automation/utf8.h"
#include "database_engine/engine_errors.h"

namespace database_engine {
namespace {

void AddTo(MatchTotal& sum, const MatchTotal& total) {
  sum.count += total.count;
  // The builtin stores the wrapped sum even on overflow, so a total that raised here is spoilt.
  if (__builtin_add_overflow(sum.amount.ten_thousandths, total.amount.ten_thousandths,
                             &sum.amount.ten_thousandths)) {
    RaiseEngineError(engine_error::kValueTooLarge,
                     "The total of the amounts spent is beyond what a Currency value holds "
                     "(922,337,203,685,477.5807).");
  }
}

bool IsMonth(std::string_view month) {
  auto digit = [&](size_t i) { return month[i] >= '0' && month[i] <= '9'; };
  if (month.size() != 7 || month[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (!digit(i)) return false;
  // "2024-13" passes the digit test but gives 1 * 10 + 3 = 13, so it is refused.
  const int number = (month[5] - '0') * 10 + (month[6] - '0');
  return number >= 1 && number <= 12;
}

}  // namespace

void GroupTotaller::Add(const std::string& type, std::string_view month, const MatchTotal& total) {
  AddTo(by_type_[type], total);
  // Texts that are not months share the key "", which sorts first.
  AddTo(by_month_[IsMonth(month) ? std::string(month) : std::string()], total);
}

GroupedTotals GroupTotaller::Totals() const {
  GroupedTotals totals;
  // Each group is in both maps, so adding the months to the grand total too would double it.
  for (const auto& [type, total] : by_type_) {
    totals.by_type.emplace_back(automation::Utf16FromUtf8(type), total);
    AddTo(totals.all, total);
  }
  for (const auto& [month, total] : by_month_) totals.by_month.emplace_back(month, total);
  return totals;
}

}  // namespace database_engine
