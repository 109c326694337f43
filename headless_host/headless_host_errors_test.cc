#include <gtest/gtest.h>

#include <map>
#include <string>

#include "automation/testing/standard_error_table.h"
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
  automation::testing::ExpectStandardErrorsAsDocumented(
      listed, SOURCE_ROOT "/headless_host/README.md", "## Errors");
}

}  // namespace
}  // namespace control_host
