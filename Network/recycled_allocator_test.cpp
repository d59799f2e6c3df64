#include "Network/recycled_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Item {
  explicit Item(int v) : value(v) {}
  int value;
  char payload[200] = {};
};

std::vector<std::shared_ptr<Item>> MakeItems(int count) {
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < count; ++i) items.push_back(std::allocate_shared<Item>(CRecycledAllocator<Item>(), i));
  return items;
}

TEST(RecycledAllocator, FreedBlocksAreHandedOutAgainUpToTheKeptCount) {
  constexpr int kCount = static_cast<int>(CRecycledAllocator<Item>::kKept);
  MakeItems(kCount);  // all kept once freed
  const uint64_t fresh = RecycledFreshBlocks(), reused = RecycledReusedBlocks();
  std::vector<std::shared_ptr<Item>> items = MakeItems(kCount);
  EXPECT_EQ(RecycledFreshBlocks(), fresh);
  EXPECT_EQ(RecycledReusedBlocks(), reused + kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(items[i]->value, i);
  // Beyond the kept count, blocks are new, and those freed beyond it are
  // given back to the system.
  std::vector<std::shared_ptr<Item>> more = MakeItems(3);
  EXPECT_EQ(RecycledFreshBlocks(), fresh + 3);
  items.clear();
  more.clear();
  MakeItems(kCount);
  EXPECT_EQ(RecycledFreshBlocks(), fresh + 3);
}

}  // namespace
