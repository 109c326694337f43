// What the summary's charts draw as labels, read from their scenes as a person sees them.
#ifndef EXPENSE_DESK_TESTING_SUMMARY_LABELS_H_
#define EXPENSE_DESK_TESTING_SUMMARY_LABELS_H_

#include <string>
#include <vector>

namespace container {
class SummaryView;
}

namespace container::testing {

struct ChartLabels {
  // The labels shown on the amount axis, bottom to top.
  std::vector<std::string> amounts;
  // The labels shown under the bars, left to right, with their line breaks taken out.
  std::vector<std::string> categories;
};

// The labels drawn and visible in the chart of `summary` whose title starts with `title`.
ChartLabels DrawnLabels(const SummaryView& summary, const std::string& title);

}  // namespace container::testing

#endif  // EXPENSE_DESK_TESTING_SUMMARY_LABELS_H_
