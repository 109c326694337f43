#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "automation/hresult.h"
#include "automation/testing/markdown_table.h"
#include "headless_host/headless_host.h"

namespace control_host {
namespace {

// The headless host's README lists the errors of headless_host_errors.def, each a standard number
// with a standard text, and no other.
TEST(HeadlessHostErrors, AreTheReadmesTable) {
  std::map<int, std::string> listed;
#define HEADLESS_HOST_ERROR(constant, runtime_constant, when) \
  listed[headless_host_error::constant] = when;
#include "headless_host/headless_host_errors.def"
#undef HEADLESS_HOST_ERROR
  const std::map<int, std::string> documented = automation::testing::NumberedRows(
      automation::testing::MarkdownTableAfter(SOURCE_ROOT "/headless_host/README.md", "## Errors"),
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
}  // namespace control_host
