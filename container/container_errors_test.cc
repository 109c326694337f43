#include "container/container_errors.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "automation/hresult.h"
#include "automation/testing/markdown_table.h"

namespace container {
namespace {

// The container's README lists its errors of container_errors.def, each a standard
// number with a standard text, and no other.
TEST(ContainerErrors, AreTheReadmesTableOfStandardNumbers) {
  std::map<int, std::string> listed;
#define CONTAINER_ERROR(constant, runtime_constant, when) listed[container_error::constant] = when;
#include "container/container_errors.def"
#undef CONTAINER_ERROR
  const std::map<int, std::string> documented = automation::testing::NumberedRows(
      automation::testing::MarkdownTableAfter(SOURCE_ROOT "/container/README.md",
                                              "The container's own errors"),
      1);
  std::set<int> documented_numbers;
  for (const auto& [number, when] : documented) documented_numbers.insert(number);
  std::set<int> listed_numbers;
  for (const auto& [number, when] : listed) {
    listed_numbers.insert(number);
    EXPECT_NE(automation::StandardErrorText(number), u"Application-defined or object-defined error")
        << number << " (" << when << ") is no standard number";
  }
  EXPECT_EQ(documented_numbers, listed_numbers);
}

}  // namespace
}  // namespace container
