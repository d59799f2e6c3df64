#include "base/notification_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/message_queue.h"

namespace {

struct Call {
  intptr_t context;
  uint32_t code;
  bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;

int32_t Record(intptr_t context, uint32_t code, uint32_t) {
  g_calls.push_back({context, code});
  return static_cast<int32_t>(context);
}

// Sends event 2 from inside its own callback: the busy flag keeps it out.
int32_t Reenter(intptr_t context, uint32_t code, uint32_t param) {
  g_calls.push_back({context, code});
  if (code == 2) SendNotify(2, param);
  return 0;
}

// The one-shot subscriber: removes itself on its first call.
int32_t OneShot(intptr_t context, uint32_t code, uint32_t) {
  g_calls.push_back({context, code});
  UnregisterNotify(OneShot, context);
  return 0;
}

class NotificationRegistryTest : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  void TearDown() override { SendNotify(1, 0); }
};

TEST_F(NotificationRegistryTest, MaskSelectsEventsAndResultsAreOred) {
  RegisterPinnaxNotify(Record, 1, 19, 0);
  RegisterPinnaxNotify(Record, 2, 4, 0);
  for (uint32_t code : {1u << 2, 1u << 3, 16u, 2u}) SendNotify(code, 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{2, 4}, {1, 16}, {1, 2}}));
  g_calls.clear();
  EXPECT_EQ(SendNotify(16 | 4, 0), 3);
}

TEST_F(NotificationRegistryTest, IntervalsAreBoundedAndRegisteringAgainReplaces) {
  struct Case {
    uint32_t asked, ticks;
  };
  for (const Case c : {Case{0, 1000}, Case{50, 100}, Case{1500, 1500}}) {
    RegisterPinnaxNotify(Record, 7, 2, c.asked);
    int32_t index = 0;
    EXPECT_EQ(FindNotify(Record, &index), 7);
    EXPECT_EQ(FindNotify(Record, &index), 0);  // one subscription only
    EXPECT_EQ(index, -1);
  }
  // The last registration's mask is the one in force.
  RegisterPinnaxNotify(Record, 7, 8, 0);
  SendNotify(2, 0);
  SendNotify(8, 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{7, 8}}));
}

// The timer of each interval, read from the thread that registered.
TEST_F(NotificationRegistryTest, TickTimersUseTheBoundedInterval) {
  struct Case {
    uint32_t asked, ticks;
  };
  for (const Case c : {Case{0, 1000}, Case{50, 100}, Case{1500, 1500}}) {
    NotifyEntryPinnaxFabric factory;
    struct Capture : NotifyEntryPinnaxFabric {
      NotifyPinnaxEntry **out;
      NotifyPinnaxEntry *CreateNotifyEntry() override { return *out = new NotifyPinnaxEntry; }
    } capture;
    NotifyPinnaxEntry *entry = nullptr;
    capture.out = &entry;
    RegisterPinnaxNotifyInternal(&capture, Record, static_cast<intptr_t>(c.asked) + 100, 0,
                                 c.asked);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::TimerInterval(0, entry->timerId), c.ticks);
  }
}

TEST_F(NotificationRegistryTest, TickDeliversEventFourThroughTheMessageLoop) {
  RegisterPinnaxNotify(Record, 5, 0, 50);  // the mask is not consulted for ticks
  platform::Message m;
  while (g_calls.empty() && platform::GetMessage(m)) platform::DispatchMessage(m);
  EXPECT_EQ(g_calls, (std::vector<Call>{{5, 4}}));
}

TEST_F(NotificationRegistryTest, CallbackMayRemoveItselfWhileTheWalkGoesOn) {
  RegisterPinnaxNotify(OneShot, 1, 4, 50);
  RegisterPinnaxNotify(Record, 2, 4, 0);
  platform::Message m;
  while (g_calls.empty() && platform::GetMessage(m)) platform::DispatchMessage(m);
  EXPECT_EQ(g_calls, (std::vector<Call>{{1, 4}}));  // its tick, which removed it
  g_calls.clear();
  SendNotify(4, 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{2, 4}}));
}

TEST_F(NotificationRegistryTest, BusyCallbackIsNotEnteredAgain) {
  RegisterPinnaxNotify(Reenter, 3, 2, 0);
  SendNotify(2, 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{3, 2}}));
}

TEST_F(NotificationRegistryTest, EventOneEndsEverySubscription) {
  RegisterPinnaxNotify(Record, 1, 1, 0);
  RegisterPinnaxNotify(Record, 2, 2, 0);
  int32_t index = 0;
  FindNotify(Record, &index);
  EXPECT_EQ(SendNotify(1, 0), 1);
  index = 0;
  EXPECT_EQ(FindNotify(Record, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(g_calls, (std::vector<Call>{{1, 1}}));
}

TEST_F(NotificationRegistryTest, UnregisterRemovesOnlyThatContext) {
  RegisterPinnaxNotify(Record, 1, 2, 0);
  RegisterPinnaxNotify(Record, 2, 2, 0);
  UnregisterNotify(Record, 1);
  UnregisterNotify(Record, 9);
  SendNotify(2, 0);
  EXPECT_EQ(g_calls, (std::vector<Call>{{2, 2}}));
}

int32_t Count(intptr_t context, uint32_t, uint32_t) {
  ++*reinterpret_cast<std::atomic<int32_t> *>(context);
  return 0;
}

TEST(NotificationRegistryRace, RegisteringFromAnotherThreadWhileSending) {
  std::atomic<int32_t> counts[8] = {};
  std::thread client([&] {
    for (int round = 0; round < 200; ++round)
      for (auto &c : counts) {
        RegisterPinnaxNotify(Count, reinterpret_cast<intptr_t>(&c), 2, 0);
        UnregisterNotify(Count, reinterpret_cast<intptr_t>(&c));
      }
  });
  for (int i = 0; i < 2000; ++i) SendNotify(2, 0);
  client.join();
  int32_t index = 0;
  EXPECT_EQ(FindNotify(Count, &index), 0);
}

}  // namespace
