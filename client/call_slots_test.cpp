/*
 * Tests the slot registry with waiters that either finish at once or run until cancelled, and with
 * a tick that the tests move forward by hand. They check which slots a purge removes, when a slot
 * may be reused, and how cancellation and destruction reach the waiters. Reference counts and
 * saved addresses show which slot was dropped or handed out.
 */
#include "client/call_slots.h"

#include <gtest/gtest.h>

#include "client/testing/shifted_tick.h"

namespace {

// Runs until cancelled.
class EndlessOperation final : public IOperation {
 protected:
  void DoStart() override {}
  void DoCancel(const CNetworkErrorPtr& error, bool) override { Complete(error); }
};

// The tests need the immediate operation to have finished the waiter by the time Run returns, as
// they never wait for it.
std::shared_ptr<CallSlot> Slot(bool finished) {
  auto slot = std::make_shared<CallSlot>();
  slot->waiter = CallWaiter::Create();
  slot->request = std::make_shared<CRequestManager::Request>();
  if (finished) {
    slot->waiter->Attach(std::make_shared<CImmediateOperation>());
  } else {
    slot->waiter->Attach(std::make_shared<EndlessOperation>());
  }
  slot->waiter->Run();
  return slot;
}

class CallSlotRegistryTest : public ::testing::Test {
 protected:
  // Declared before registry_ and so destroyed after it: the shifted tick is in place for the
  // registry's whole life.
  testing_support::ShiftedTick tick_;
  CallSlotRegistry registry_;
};

TEST_F(CallSlotRegistryTest, PurgeDropsFinishedSlotsOlderThanTenSeconds) {
  auto old = Slot(true);
  registry_.Add(old);
  tick_.Advance(2000);
  auto recent = Slot(true);
  registry_.Add(recent);
  auto running = Slot(false);
  registry_.Add(running);
  tick_.Advance(9000);  // old: 11 s, recent and running: 9 s
  registry_.Purge(false);
  EXPECT_EQ(registry_.Count(), 2u);
  EXPECT_EQ(old.use_count(), 1) << "the old slot is gone from the registry";
  EXPECT_GT(recent.use_count(), 1);
  registry_.Purge(true);
  EXPECT_EQ(registry_.Count(), 1u) << "a running call is never removed";
  EXPECT_GT(running.use_count(), 1);
  // The running slot is now 69 s old, yet neither age nor force removes it, because Purge requires
  // a finished waiter first.
  tick_.Advance(60000);
  registry_.Purge(true);
  EXPECT_EQ(registry_.Count(), 1u);
  running->waiter->Cancel(NET_ERROR(kNetErrorCancelled), true);
}

TEST_F(CallSlotRegistryTest, TakesOnlyFinishedSlotsThatNobodyElseHolds) {
  auto running = Slot(false);
  registry_.Add(running);
  auto held = Slot(true);
  registry_.Add(held);
  // This copy raises the waiter's count to 2, which is enough to keep the slot from being taken.
  std::shared_ptr<CallWaiter> caller = held->waiter;
  auto free = Slot(true);
  CallSlot* freeAddress = free.get();
  registry_.Add(std::move(free));
  EXPECT_EQ(registry_.TakeReusable().get(), freeAddress);
  EXPECT_EQ(registry_.TakeReusable(), nullptr) << "the caller still holds the other waiter";
  // Dropping the copy brings the waiter's count back to 1. The count of the slot itself is not
  // looked at, so held plays no part in whether it can be taken.
  caller.reset();
  CallSlot* heldAddress = held.get();
  held.reset();
  EXPECT_EQ(registry_.TakeReusable().get(), heldAddress);
  EXPECT_EQ(registry_.Count(), 1u);
  running->waiter->Cancel(NET_ERROR(kNetErrorCancelled), true);
}

TEST_F(CallSlotRegistryTest, TakingMovesTheLastSlotIntoThePlace) {
  auto first = Slot(true), second = Slot(false), third = Slot(true);
  CallSlot* firstAddress = first.get();
  CallSlot* thirdAddress = third.get();
  registry_.Add(std::move(first));
  registry_.Add(second);
  registry_.Add(std::move(third));
  // Taking the first of [first, second, third] leaves [third, second]. Once second is finished
  // too, the search meets third before it, which a removal that kept the order would not give.
  ASSERT_EQ(registry_.TakeReusable().get(), firstAddress);
  second->waiter->Cancel(NET_ERROR(kNetErrorCancelled), true);
  second.reset();
  EXPECT_EQ(registry_.TakeReusable().get(), thirdAddress) << "the last slot moved to the front";
  EXPECT_NE(registry_.TakeReusable(), nullptr);
  EXPECT_EQ(registry_.Count(), 0u);
}

TEST(CallSlotRegistryEnd, DestructionEndsWaitingCallsWithCode10) {
  auto running = Slot(false);
  // Keeps the waiter alive after the registry and its slot are gone, so that its error can still
  // be read.
  std::shared_ptr<CallWaiter> waiter = running->waiter;
  {
    CallSlotRegistry registry;
    registry.Add(std::move(running));
  }
  ASSERT_TRUE(waiter->IsFinished());
  ASSERT_NE(waiter->GetError(), nullptr);
  EXPECT_EQ(waiter->GetError()->GetCode(), kNetErrorComponentStopped);
}

// A cancellation that comes back to the registry (its handler adds a slot)
// finds it unlocked and unchanged under its loop.
TEST(CallSlotRegistryEnd, CancelAllLetsHandlersComeBack) {
  CallSlotRegistry registry;
  struct AddOnFinish final : IOperationHandler {
    CallSlotRegistry* registry;
    void Invoke(const std::shared_ptr<IOperation>&) override { registry->Add(Slot(true)); }
  };
  auto handler = std::make_shared<AddOnFinish>();
  handler->registry = &registry;
  auto first = Slot(false), second = Slot(false);
  first->waiter->SetHandler(handler);
  second->waiter->SetHandler(handler);
  registry.Add(first);
  registry.Add(second);
  // Each of the two cancellations adds one finished slot through the handler, so 2 + 2 = 4 remain;
  // CancelAll leaves the slots in the list.
  registry.CancelAll(NET_ERROR(kNetErrorCancelled), true);
  EXPECT_TRUE(first->waiter->IsFinished());
  EXPECT_TRUE(second->waiter->IsFinished());
  EXPECT_EQ(registry.Count(), 4u);
}

}  // namespace
