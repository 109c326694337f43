#include "container/container_errors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "automation/testing/standard_error_table.h"

namespace container {
namespace {

// The container's README lists its errors of container_errors.def, each a standard
// number with a standard text, and no other.
TEST(ContainerErrors, AreTheReadmesTableOfStandardNumbers) {
  std::map<int, std::string> listed;
#define CONTAINER_ERROR(constant, runtime_constant, when) listed[container_error::constant] = when;
#include "container/container_errors.def"
#undef CONTAINER_ERROR
  automation::testing::ExpectStandardErrorsAsDocumented(listed, SOURCE_ROOT "/container/README.md",
                                                        "The container's own errors");
}

}  // namespace
}  // namespace container
