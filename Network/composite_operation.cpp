/*
 * Drives an operation as repeated calls to Step: a start calls it with null, and a child that
 * finishes calls it again through the run's handler. The parent owns its children by shared_ptr
 * while the handler points back weakly, so a running child never keeps its parent alive through
 * it. Children are started and cancelled outside the lock, because either may complete a child on
 * the spot and re-enter Step. A sequential child is recorded before it starts, so that a cancel
 * from another thread can find it.
 */
#include "Network/composite_operation.h"

#include <algorithm>
#include <utility>

// COperation -------------------------------------------------------------------

void COperation::DoStart() {
  auto handler = std::make_shared<CStepHandler>(std::static_pointer_cast<COperation>(shared_from_this()));
  {
    TLockGuard guard(&lock_);
    stepHandler_.swap(handler);
  }
  handler.reset();  // the previous run's, released outside the lock
  Step(nullptr);
}

void COperation::DoCancel(const CNetworkErrorPtr& error, bool wait) {
  // The children go first so that they end with the caller's error: Complete leads to OnFinished,
  // which would otherwise cancel them with code 1.
  CancelChildren(error, wait);
  Complete(error);
}

void COperation::OnFinished() {
  CancelChildren(NET_ERROR(kNetErrorCancelled), false);
  OnFinishing();
  IOperation::OnFinished();
}

std::shared_ptr<CStepHandler> COperation::StepHandler() {
  TLockGuard guard(&lock_);
  return stepHandler_;
}

void CStepHandler::Invoke(const std::shared_ptr<IOperation>& child) {
  // The locked pointer keeps the operation alive until Step returns, even if its last other owner
  // lets go meanwhile.
  const std::shared_ptr<COperation> operation = operation_.lock();
  if (!operation) return;
  if (child->HasError() && operation->IsCompletedOrCancelRequested()) return;
  operation->Step(child);
}

// CSequentialOperation ---------------------------------------------------------

CSequentialOperation::~CSequentialOperation() {
  // The handler's weak pointer can no longer be locked here, so the child's completion cannot call
  // Step on an object being destroyed.
  CancelOperation(NET_ERROR(kNetErrorComponentStopped), true, currentChild_);
}

bool CSequentialOperation::StartChild(const std::shared_ptr<IOperation>& child,
                                      std::shared_ptr<void> context) {
  std::shared_ptr<IOperation> previous;  // released after the lock
  std::shared_ptr<CStepHandler> handler;
  {
    TLockGuard guard(Lock());
    if (IsCompletedOrCancelRequested()) return false;
    // A cancel requested just after the check above finds this child through CurrentChild, even
    // before its Start below.
    previous = std::exchange(currentChild_, child);
    handler = StepHandler();
  }
  // Set before Start, since a child may finish inside Start and call Step, which can already make
  // another child current.
  child->SetHandler(std::move(handler));
  child->SetContext(std::move(context));
  child->Start(false);
  return true;
}

bool CSequentialOperation::StartChildInPool(const std::shared_ptr<CHandleOperation>& child,
                                            const std::weak_ptr<COperationPool>& pool,
                                            std::shared_ptr<void> context) {
  if (!StartChild(child, std::move(context))) return false;
  PostToPool(pool, child);
  return true;
}

void CSequentialOperation::CancelChildren(const CNetworkErrorPtr& error, bool wait) {
  CancelOperation(error, wait, CurrentChild());
}

std::shared_ptr<IOperation> CSequentialOperation::CurrentChild() {
  TLockGuard guard(Lock());
  return currentChild_;
}

// CPooledOperation -------------------------------------------------------------

void CPooledOperation::Step(const std::shared_ptr<IOperation>& child) {
  if (child && child->HasError()) {
    // Invoke made this check too, but the parent may have ended since.
    if (!IsCompletedOrCancelRequested()) OnStepError(child);
    return;
  }
  OnStep(child);
}

void CPooledOperation::OnStepError(const std::shared_ptr<IOperation>& child) {
  // A stopping pool refuses every timer at once with code 11: retrying then
  // would only fail again, one stack frame deeper each time.
  const CNetworkErrorPtr error = child->GetError();
  if (pool_.expired() || error->GetCode() == kNetErrorPoolStopped)
    Complete(NET_ERROR(kNetErrorPoolStopped));
  else
    OnRetry();
}

void CPooledOperation::ScheduleRetry() {
  // After a reset, 0 doubles to 0 and is raised to 1; 512 gives 1024, cut to 1000. The cap also
  // keeps the doubling far from overflow.
  const int32_t delay = std::clamp(retryDelay_.load(std::memory_order_relaxed) * 2, 1, 1000);
  retryDelay_.store(delay, std::memory_order_relaxed);
  StartChildInPool(std::make_shared<CTimerOperation>(static_cast<uint32_t>(delay)), pool_);
}

// CParallelOperation -----------------------------------------------------------

CParallelOperation::~CParallelOperation() {
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorComponentStopped);
  for (const auto& child : children_) CancelOperation(error, true, child);
}

void CParallelOperation::AddChild(const std::shared_ptr<IOperation>& child,
                                  std::shared_ptr<void> context) {
  TLockGuard guard(Lock());
  child->SetHandler(StepHandler());
  child->SetContext(std::move(context));
  children_.push_back(child);
}

uint32_t CParallelOperation::ChildCount() {
  TLockGuard guard(Lock());
  return static_cast<uint32_t>(children_.size());
}

void CParallelOperation::StartChildren() {
  std::vector<std::shared_ptr<IOperation>> children;
  {
    TLockGuard guard(Lock());
    if (IsCompletedOrCancelRequested()) return;
    // Reset before the first Start: a child that finishes at once is counted in Step, and a later
    // reset would lose it.
    finishedCount_.store(0, std::memory_order_release);
    children = children_;
  }
  for (const auto& child : children) {
    if (IsCompletedOrCancelRequested()) break;
    child->Start(false);
  }
}

void CParallelOperation::CancelChildren(const CNetworkErrorPtr& error, bool wait) {
  // Cancelled outside the lock: a child completing meanwhile on a pool thread
  // may take the lock in Step while this thread waits for that completion.
  std::vector<std::shared_ptr<IOperation>> children;
  {
    TLockGuard guard(Lock());
    children = children_;
  }
  for (const auto& child : children) CancelOperation(error, wait, child);
}
