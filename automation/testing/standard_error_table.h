// The check that a host's README lists exactly the errors of its .def list, each a standard
// number of the runtime with a standard text.
#ifndef AUTOMATION_TESTING_STANDARD_ERROR_TABLE_H_
#define AUTOMATION_TESTING_STANDARD_ERROR_TABLE_H_

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "automation/hresult.h"
#include "automation/testing/markdown_table.h"

namespace automation::testing {

// `listed`: number → the .def's short form of its row. The README `readme`'s table after the
// line starting with `heading` must hold the same numbers, and each must have a standard text.
inline void ExpectStandardErrorsAsDocumented(const std::map<int, std::string>& listed,
                                             const std::string& readme, std::string_view heading) {
  std::set<int> documented;
  for (const auto& [number, when] : NumberedRows(MarkdownTableAfter(readme, heading), 1))
    documented.insert(number);
  std::set<int> numbers;
  for (const auto& [number, when] : listed) {
    numbers.insert(number);
    EXPECT_NE(StandardErrorText(number), u"Application-defined or object-defined error")
        << number << " (" << when << ") is no standard number";
  }
  EXPECT_EQ(documented, numbers) << "the table of " << readme;
}

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_STANDARD_ERROR_TABLE_H_
