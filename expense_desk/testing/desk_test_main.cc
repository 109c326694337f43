// The container's tests run inside one application object, on whatever platform
// QT_QPA_PLATFORM names (offscreen unless told otherwise).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "expense_desk/testing/test_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  container::testing::SetUpTestEnvironment();
  const int result = RUN_ALL_TESTS();
  container::testing::DeliverWhatWaits();
  std::filesystem::remove_all(container::testing::TestFolder());
  return result;
}
