/*
 * Holds the slots of running and finished calls in one list guarded by lock_. Add stamps each slot
 * with the tick from which Purge later measures its age, and TakeReusable removes the slot it
 * returns, so two callers cannot be given the same one. Cancellation first copies or swaps out the
 * list, then runs with the lock released.
 */
#include "client/call_slots.h"

#include <algorithm>

#include "base/dtime.h"
#include "platform/clock.h"

namespace {

uint32_t Now() { return platform::Clock().Tick32(); }

bool Finished(const CallSlot& slot) { return slot.waiter && slot.waiter->IsFinished(); }

}  // namespace

std::shared_ptr<CallWaiter> CallWaiter::Create() {
  auto waiter = std::make_shared<CallWaiter>();
  // Read before the move below leaves waiter empty.
  CallWaiter* const address = waiter.get();
  // The result owns a heap-held shared_ptr but points at the waiter inside it, so its copies raise
  // only the outer count.
  return std::shared_ptr<CallWaiter>(std::make_shared<std::shared_ptr<CallWaiter>>(std::move(waiter)),
                                     address);
}

CallWaiter::~CallWaiter() {
  if (const std::shared_ptr<IOperation>& watched = GetWatched())
    watched->Cancel(std::make_shared<const CNetworkError>(kNetErrorComponentStopped,
                                                         CSourceLocation("NetcallCommon", __LINE__)),
                    true);
}

CallSlotRegistry::~CallSlotRegistry() {
  std::vector<std::shared_ptr<CallSlot>> slots;
  {
    TLockGuard guard(&lock_);
    slots.swap(slots_);
  }
  const CNetworkErrorPtr shutdown = std::make_shared<const CNetworkError>(
      kNetErrorComponentStopped, CSourceLocation("NetcallCommon", __LINE__));
  for (const auto& slot : slots)
    if (slot->waiter) slot->waiter->Cancel(shutdown, true);
}

void CallSlotRegistry::Add(std::shared_ptr<CallSlot> slot) {
  TLockGuard guard(&lock_);
  slot->addedTick = Now();
  slots_.push_back(std::move(slot));
}

void CallSlotRegistry::Purge(bool force) {
  TLockGuard guard(&lock_);
  const uint32_t now = Now();
  std::erase_if(slots_, [&](const std::shared_ptr<CallSlot>& slot) {
    // A finished slot aged exactly 10000 ms stays, one of 10001 ms goes.
    return Finished(*slot) && (force || GetTickDiff(slot->addedTick, now) > kKeepFinishedMs);
  });
}

std::shared_ptr<CallSlot> CallSlotRegistry::TakeReusable() {
  TLockGuard guard(&lock_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    // A count of 1 is the slot's own member; a caller's copy makes it 2 and the slot is passed
    // over.
    if (!Finished(*slots_[i]) || slots_[i]->waiter.use_count() != 1) continue;
    std::shared_ptr<CallSlot> slot = std::move(slots_[i]);
    if (i + 1 != slots_.size()) slots_[i] = std::move(slots_.back());
    slots_.pop_back();
    return slot;
  }
  return nullptr;
}

void CallSlotRegistry::CancelAll(const CNetworkErrorPtr& error, bool wait) {
  std::vector<std::shared_ptr<CallSlot>> slots;
  {
    TLockGuard guard(&lock_);
    // The copied references keep the slots alive even if a handler purges the registry meanwhile.
    slots = slots_;
  }
  for (const auto& slot : slots)
    if (slot->waiter) slot->waiter->Cancel(error, wait);
}

size_t CallSlotRegistry::Count() {
  TLockGuard guard(&lock_);
  return slots_.size();
}
