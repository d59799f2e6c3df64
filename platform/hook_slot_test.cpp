#include "platform/hook_slot.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A slot at namespace scope holds what a start-up function of another file
// installed before the ordinary initializers ran: it has none to run.
constinit platform::HookSlot<std::function<int()>> early;

TEST(HookSlot, StartsEmptyAndSetGivesThePreviousCallback) {
  EXPECT_FALSE(early.Get());
  EXPECT_FALSE(early.Set([] { return 1; }));
  const std::function<int()> previous = early.Set([] { return 2; });
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(), 1);
  EXPECT_EQ(early.Get()(), 2);
  EXPECT_EQ(early.Set(nullptr)(), 2);
  EXPECT_FALSE(early.Get());
}

}  // namespace
