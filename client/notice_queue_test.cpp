/*
 * Checks NoticeQueue first with tables of Set calls and the queue expected after each, then with
 * threads that queue while another thread takes. The tables pin down how Set merges, cancels and
 * orders notices, newest first. The thread tests queue distinct notices and then account for each
 * one, so a lost or doubled notice shows up in a set of keys. Throughout, the byte count has to
 * stay at 16 per queued notice.
 */
#include "client/notice_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kCancel = NoticeQueue::kCancel;
constexpr uint32_t kInvoice = 0x00000001, kOrder = 0x20000004, kStock = 0x21000000;

// One Set call with the state expected after it. Without withRecord the call gets a null pointer,
// and record and recordAfter play no part.
struct Step {
  bool withRecord;
  NsNotice record;  // before the call
  uint32_t code, object, value;
  std::vector<NsNotice> queue;  // after the call, newest first
  NsNotice recordAfter;
};

// In the record cases, a record with code 0 is queued as it stands, and the same record with
// kCancel removes that notice while the record keeps its own code. A record without a code queues
// nothing, even with value 9. An all-zero record passed with kOrder, 6, 2 is queued as those three
// and is itself filled in with them.
TEST(NoticeQueue, Rules) {
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"same code and object updated in place",
       {{false, {}, kInvoice, 7, 1, {{kInvoice, 7, 1}}, {}},
        {false, {}, kOrder, 7, 1, {{kOrder, 7, 1}, {kInvoice, 7, 1}}, {}},
        {false, {}, kInvoice, 7, 2, {{kOrder, 7, 1}, {kInvoice, 7, 2}}, {}},
        {false, {}, kInvoice, 8, 3, {{kInvoice, 8, 3}, {kOrder, 7, 1}, {kInvoice, 7, 2}}, {}}}},
      {"cancel of a queued notice removes it",
       {{false, {}, kInvoice, 7, 1, {{kInvoice, 7, 1}}, {}},
        {false, {}, kInvoice | kCancel, 7, 0, {}, {}}}},
      {"cancel of a notice not queued is queued",
       {{false, {}, kInvoice | kCancel, 7, 0, {{kInvoice | kCancel, 7, 0}}, {}},
        {false, {}, kInvoice, 7, 4, {{kInvoice, 7, 4}, {kInvoice | kCancel, 7, 0}}, {}}}},
      {"cancel-all removes every notice of its code and is queued",
       {{false, {}, kStock, 1, 1, {{kStock, 1, 1}}, {}},
        {false, {}, kInvoice, 2, 1, {{kInvoice, 2, 1}, {kStock, 1, 1}}, {}},
        {false, {}, kStock, 3, 1, {{kStock, 3, 1}, {kInvoice, 2, 1}, {kStock, 1, 1}}, {}},
        {false,
         {},
         kStock | kCancel,
         0,
         0xFFFFFFFF,
         {{kStock | kCancel, 0, 0xFFFFFFFF}, {kInvoice, 2, 1}},
         {}}}},
      {"record forms",
       {{true, {kInvoice, 5, 9}, 0, 0, 0, {{kInvoice, 5, 9}}, {kInvoice, 5, 9}},
        {true, {kInvoice, 5, 9}, kCancel, 0, 0, {}, {kInvoice, 5, 9}},
        {true, {0, 0, 9}, 0, 0, 0, {}, {0, 0, 9}},
        {true, {0, 0, 0}, kOrder, 6, 2, {{kOrder, 6, 2}}, {kOrder, 6, 2}}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    // The steps of a case share one queue, so each expected list builds on the steps before it.
    NoticeQueue queue;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      // Set may write to the record it is given, so it gets a copy and the table stays as it was.
      NsNotice record = step.record;
      queue.Set(step.withRecord ? &record : nullptr, step.code, step.object, step.value);
      EXPECT_EQ(queue.Pending(), step.queue) << "step " << i;
      EXPECT_EQ(queue.ByteCount(), 16 * step.queue.size()) << "step " << i;
      if (step.withRecord) {
        EXPECT_EQ(record, step.recordAfter) << "step " << i;
      }
    }
  }
}

TEST(NoticeQueue, TakeAllEmptiesTheQueue) {
  NoticeQueue queue;
  queue.Set(nullptr, kInvoice, 1, 1);
  queue.Set(nullptr, kOrder, 2, 2);
  EXPECT_EQ(queue.TakeAll(), (std::vector<NsNotice>{{kOrder, 2, 2}, {kInvoice, 1, 1}}));
  EXPECT_TRUE(queue.Pending().empty());
  EXPECT_EQ(queue.ByteCount(), 0u);
}

TEST(NoticeQueue, TakeTakesTheNewestUpToItsLimit) {
  NoticeQueue queue;
  for (uint32_t object = 1; object <= 3; ++object) queue.Set(nullptr, kInvoice, object, object);
  // From objects 3, 2, 1 a limit of 2 takes 3 and 2 and leaves the oldest, one notice of 16 bytes.
  EXPECT_EQ(queue.Take(2), (std::vector<NsNotice>{{kInvoice, 3, 3}, {kInvoice, 2, 2}}));
  EXPECT_EQ(queue.Pending(), (std::vector<NsNotice>{{kInvoice, 1, 1}}));
  EXPECT_EQ(queue.ByteCount(), 16u);
  EXPECT_EQ(queue.Take(5), (std::vector<NsNotice>{{kInvoice, 1, 1}}));
  EXPECT_TRUE(queue.Take(5).empty());
  EXPECT_EQ(queue.ByteCount(), 0u);
}

// Queueing while another thread takes a few at a time: every notice is
// taken exactly once and the byte count follows.
TEST(NoticeQueueRace, TakingInPiecesLosesAndDuplicatesNothing) {
  NoticeQueue queue;
  constexpr uint32_t kCount = 5000;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    // Each object number is used once. A repeated one would be updated in place and the final
    // count would fall short of 5000.
    for (uint32_t object = 1; object <= kCount; ++object) queue.Set(nullptr, kOrder, object, object);
    producing = false;
  });
  std::set<uint32_t> seen;
  auto take = [&] {
    // insert gives second as false for an object already seen, which is how a notice taken twice
    // is noticed.
    for (const NsNotice& notice : queue.Take(7)) EXPECT_TRUE(seen.insert(notice.object).second);
  };
  while (producing) take();
  // Only after the join is an empty queue final. The loop above can stop with notices still
  // queued, and the one below drains them.
  producer.join();
  while (!queue.Pending().empty()) take();
  EXPECT_EQ(queue.ByteCount(), 0u);
  EXPECT_EQ(seen.size(), kCount);
}

// Two threads queue distinct notices while a third flushes: every notice is
// flushed exactly once, and the byte count matches what is left.
TEST(NoticeQueueRace, QueueingWhileFlushingLosesAndDuplicatesNothing) {
  NoticeQueue queue;
  constexpr uint32_t kPerThread = 5000;
  // Only the flusher touches this until it is joined; after that the main thread adds the rest
  // without a lock.
  std::vector<NsNotice> flushed;
  std::atomic<int> producing{2};
  auto produce = [&](uint32_t code) {
    for (uint32_t object = 1; object <= kPerThread; ++object)
      queue.Set(nullptr, code, object, object);
    --producing;
  };
  // Both threads use objects 1 to 5000, and the differing codes keep equal objects from merging.
  std::thread a(produce, kInvoice), b(produce, kOrder);
  std::thread flusher([&] {
    while (producing > 0) {
      const std::vector<NsNotice> taken = queue.TakeAll();
      flushed.insert(flushed.end(), taken.begin(), taken.end());
    }
  });
  a.join();
  b.join();
  flusher.join();
  // Two separate calls are compared, which works only because no thread is changing the queue any
  // more.
  EXPECT_EQ(queue.ByteCount(), 16 * queue.Pending().size());
  const std::vector<NsNotice> rest = queue.TakeAll();
  flushed.insert(flushed.end(), rest.begin(), rest.end());
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const NsNotice& notice : flushed) {
    EXPECT_EQ(notice.value, notice.object);
    EXPECT_TRUE(seen.insert({notice.code, notice.object}).second) << "twice: " << notice.object;
  }
  EXPECT_EQ(seen.size(), 2 * kPerThread);
}

}  // namespace
