// Widget events reach a control one at a time.
#include "container/event_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace container {
namespace {

TEST(EventQueue, AnEventDuringAnotherWaitsUntilItHasReturned) {
  EventQueue queue;
  std::vector<std::string> order;
  int owner = 0, tick_key = 0;
  queue.Deliver(&owner, nullptr, [&] {
    order.push_back("click begins");
    // A nested loop delivers two ticks of one timer and a click of another control.
    queue.Deliver(&owner, &tick_key, [&] { order.push_back("tick"); });
    queue.Deliver(&owner, &tick_key, [&] { order.push_back("tick again"); });
    queue.Deliver(&tick_key, nullptr, [&] { order.push_back("other click"); });
    EXPECT_TRUE(queue.busy());
    order.push_back("click ends");
  });
  EXPECT_THAT(order, ::testing::ElementsAre("click begins", "click ends", "tick", "other click"));
  EXPECT_FALSE(queue.busy());

  // What waits for a control that goes away is dropped.
  order.clear();
  queue.Deliver(&owner, nullptr, [&] {
    queue.Deliver(&tick_key, nullptr, [&] { order.push_back("gone"); });
    queue.Cancel(&tick_key);
  });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
}  // namespace container
