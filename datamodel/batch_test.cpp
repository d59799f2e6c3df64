/*
 * Runs the batch queue against a scripted network call and checks the bytes that would reach the
 * server. One test goes through the empty queue, growth past the first room, the layout of the
 * entries and two failed answers. Each request takes one scripted answer, and the final check
 * makes sure none went out without one.
 */
#include "datamodel/batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

constexpr int32_t kProduit = 0;

TEST(Batch, QueuesAndSendsEveryEntry) {
  FakeNetCall fake;
  TBatchUpdater batch(kProduit);
  EXPECT_EQ(batch.Execute(), 1);  // empty: nothing sent
  EXPECT_TRUE(fake.Calls().empty());
  DrProduit product{};
  constexpr int kEntries = 1000;  // past the first room, so the queue grows
  for (int i = 0; i < kEntries; ++i) {
    product.CIP = i;
    // The operation follows i % 3, so the type expected in entry i can be worked out again below:
    // 0 insert, 1 update, 2 delete, and 999 insert again.
    ASSERT_TRUE(i % 3 == 0 ? batch.Insert(&product) : i % 3 == 1 ? batch.Update(&product) : batch.Delete(&product));
  }
  EXPECT_EQ(batch.Count(), kEntries);
  fake.Script(0);
  EXPECT_EQ(batch.Execute(), 1);
  EXPECT_EQ(batch.Count(), 0);
  const auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, TBatchUpdater::kRequest);
  const size_t entry = 8 + sizeof(DrProduit);
  ASSERT_EQ(calls[0].input.size(), kEntries * entry);
  for (int i : {0, 1, 2, 999}) {
    const unsigned char* at = calls[0].input.data() + i * entry;
    TBatchUpdater::EntryHeader header;
    std::memcpy(&header, at, sizeof header);
    EXPECT_EQ(header.table, 0u);
    EXPECT_EQ(header.type, static_cast<uint32_t>(i % 3));
    DrProduit sent;
    std::memcpy(&sent, at + 8, sizeof sent);
    // The unary plus passes a copy of the value, so EXPECT_EQ binds no reference to the field
    // itself.
    EXPECT_EQ(+sent.CIP, i);
  }
  // A refusal: the queue is emptied all the same and the result is 0.
  batch.Insert(&product);
  fake.Script(5);
  EXPECT_EQ(batch.Execute(), 0);
  EXPECT_EQ(batch.Count(), 0);
  batch.Insert(&product);
  fake.Script(-4);
  EXPECT_EQ(batch.Execute(), 0);
  EXPECT_EQ(fake.Unscripted(), 0);
}

}  // namespace
