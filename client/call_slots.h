#pragma once
// Call slots: the objects of a finished call (its waiter, request record and
// send operation) kept for the next call to reuse, so that a request
// allocates nothing once slots exist.
//
// The registry holds the only reference to a slot's waiter (CallWaiter::
// Create) apart from the caller of the call, and reads that count under its
// lock: a slot is reusable once its waiter has finished and its caller has
// let it go.
// Cancelling (CancelAll, the destructor) works on a copy of the list taken
// under the lock, outside it: a cancellation may run handlers that come back
// to the registry.
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/operation_waiter.h"
#include "Network/request_manager.h"
#include "base/critsect.h"

// The operation a caller waits on; it watches the send operation. The
// request manager writes the request's number into requestNumber at each
// start.
class CallWaiter final : public COperationWaiter {
 public:
  // A new waiter, behind a reference of its own: the references that
  // callers and slots share count those holders only, not the short ones
  // that the pool's threads take while they complete the waiter (the event
  // of a wait is set before such a reference is dropped).
  static std::shared_ptr<CallWaiter> Create();
  // Cancels the watched operation, when there is one, with code 10.
  ~CallWaiter() override;
  uint32_t requestNumber = 0xFFFFFFFF;
};

struct CallSlot {
  std::shared_ptr<CallWaiter> waiter;
  std::shared_ptr<CRequestManager::Request> request;
  uint32_t addedTick = 0;
};

class CallSlotRegistry {
 public:
  static constexpr uint32_t kKeepFinishedMs = 10000;

  CallSlotRegistry() = default;
  // Cancels every slot's waiter with code 10, then empties the list.
  ~CallSlotRegistry();
  CallSlotRegistry(const CallSlotRegistry&) = delete;
  CallSlotRegistry& operator=(const CallSlotRegistry&) = delete;

  // Stamps the slot with the current tick and appends it.
  void Add(std::shared_ptr<CallSlot> slot);
  // Removes the slots whose waiter has finished and that were added more
  // than 10000 ms ago, or all finished ones with `force`; order is kept.
  void Purge(bool force);
  // Takes out the first finished slot that only the registry still holds
  // (the last slot takes its place); empty when there is none.
  std::shared_ptr<CallSlot> TakeReusable();
  // Cancels every slot's waiter with `error` and `wait`.
  void CancelAll(const CNetworkErrorPtr& error, bool wait);
  size_t Count();

 private:
  TCritSection lock_;
  std::vector<std::shared_ptr<CallSlot>> slots_;  // under lock_, in order of insertion
};
