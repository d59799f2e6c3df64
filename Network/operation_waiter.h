#pragma once
// Blocking on operations: CImmediateOperation completes as soon as it starts;
// COperationWaiter is an operation that runs another one and lets a thread
// wait for its end on an event, with a time-out; RunOperationAndWait is the
// blocking runner built on it.
#include <cstdint>
#include <memory>

#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/spin_lock.h"
#include "base/export.h"
#include "platform/handle.h"

// Completes every run at once with its error (none: success).
class TRM_EXPORT CImmediateOperation : public IOperation {
 public:
  CImmediateOperation() = default;
  explicit CImmediateOperation(CNetworkErrorPtr error) : report_(std::move(error)) {}

 protected:
  void DoStart() override { Complete(report_); }
  void DoCancel(const CNetworkErrorPtr& /*error*/, bool /*wait*/) override {}

 private:
  const CNetworkErrorPtr report_;
};

class COperationWaiter;

// The watched operation's handler: completes the waiter like the operation,
// then signals the event (also when the waiter is gone) through
// COperationPool::SignalWaiter.
class TRM_EXPORT CEventHandler : public IOperationHandler {
 public:
  // Makes the auto-reset event, unsignalled.
  CEventHandler();
  void Invoke(const std::shared_ptr<IOperation>& operation) override;

 private:
  friend class COperationWaiter;
  // Points the handler at `waiter` unless it already serves a live one.
  void Serve(const std::shared_ptr<COperationWaiter>& waiter);

  const std::unique_ptr<platform::Event> event_;  // null when the system refused it
  const uint32_t createError_;                    // the system's error then
  CSpinLock waiterLock_;
  std::weak_ptr<COperationWaiter> waiter_;
};

class TRM_EXPORT COperationWaiter : public IOperation {
 public:
  COperationWaiter() = default;
  explicit COperationWaiter(std::shared_ptr<IOperation> operation) { Attach(std::move(operation)); }
  // Takes its handler off the watched operation.
  ~COperationWaiter() override;

  // Watches `operation`, which must have no handler, through a new event
  // handler; once only.
  void Attach(std::shared_ptr<IOperation> operation);
  // The event, for a wait together with other handles; null before Attach.
  platform::Handle* GetHandle() const;
  const std::shared_ptr<IOperation>& GetWatched() const { return watched_; }

  // Waits up to `timeoutMs` (platform::kInfinite: no limit) for the watched
  // operation to finish, serving the waits of the pool the operation names
  // meanwhile (COperationPool::Wait): true when it did. Otherwise cancels it with code 1,
  // waiting for the cancellation to take effect, and returns false.
  bool Wait(uint32_t timeoutMs);

 protected:
  // Resets the event and runs the watched operation.
  void DoStart() override;
  // Cancels the watched operation with the same arguments.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  std::shared_ptr<IOperation> watched_;
  std::shared_ptr<CEventHandler> eventHandler_;
  // The event holds no signal: it is new, or a wait took its signal. Used by
  // the thread that runs and waits.
  bool eventClear_ = true;
};

// Runs `operation` and waits for it up to `timeoutMs`: true when it finished
// in time (its own error tells whether it succeeded), false when it was
// cancelled with code 1 for running out of time. Does not wait for that
// cancellation's notification.
TRM_EXPORT bool RunOperationAndWait(uint32_t timeoutMs, const std::shared_ptr<IOperation>& operation);
