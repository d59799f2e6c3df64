#pragma once
// Multi-step operations: a state machine driven by the completion of its
// children through one Step method.
//
// COperation gives every child of a run one step handler, made at the run's
// start; a finished child calls Step with itself. A failed child of a run that
// is completed or being cancelled is ignored, but a child that succeeds still
// reaches Step after its parent ended: every Step checks the parent's own
// state. Cancelling the parent cancels its children with the caller's error,
// then completes the parent; children still running when it finishes are
// cancelled with code 1. Step may run on any thread, for a parallel operation
// on several at once: subclasses guard their fields with Lock().
//
// CSequentialOperation runs one child at a time; CPooledOperation adds a pool
// and a retry back-off (1, 2, 4 ... 512, 1000, 1000 ms); CParallelOperation
// starts a list of children together.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "base/critsect.h"
#include "base/export.h"

class CStepHandler;

class TRM_EXPORT COperation : public IOperation {
 protected:
  COperation() = default;

  // Makes the run's step handler, then Step with no child.
  void DoStart() override;
  // CancelChildren with the same arguments, then completes with `error`.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;
  // Cancels leftover children with code 1 (no wait), OnFinishing, then the
  // handler.
  void OnFinished() override;
  // The children left running by the completion, cancelled again waiting:
  // a completed composite cancelled with `wait` returns only once no child
  // can still write into what the caller is about to release.
  void WaitLeftovers(const CNetworkErrorPtr& error) override { CancelChildren(error, true); }

  virtual void CancelChildren(const CNetworkErrorPtr& error, bool wait) = 0;
  // `child`: the child that finished, or null at the start of a run. Starts
  // the next child or completes the run.
  virtual void Step(const std::shared_ptr<IOperation>& child) = 0;
  // The last chance to change the stored error or release resources before
  // the handler sees the result.
  virtual void OnFinishing() = 0;

  // The handler every child of the current run is given.
  std::shared_ptr<CStepHandler> StepHandler();
  // Guards the child fields of the subclasses (re-entrant).
  TCritSection* Lock() { return &lock_; }

 private:
  friend class CStepHandler;

  std::shared_ptr<CStepHandler> stepHandler_;
  TCritSection lock_;
};

class TRM_EXPORT CStepHandler : public IOperationHandler {
 public:
  explicit CStepHandler(std::weak_ptr<COperation> operation) : operation_(std::move(operation)) {}
  // Step(child) when the operation still exists, unless the child failed
  // and the operation is completed or being cancelled.
  void Invoke(const std::shared_ptr<IOperation>& child) override;

 private:
  const std::weak_ptr<COperation> operation_;
};

class TRM_EXPORT CSequentialOperation : public COperation {
 public:
  // Cancels the current child with code 10, waiting.
  ~CSequentialOperation() override;

 protected:
  // Refuses (false) once this run is completed or being cancelled. Otherwise
  // makes `child` the current child and starts it (no restart) with the step
  // handler and `context`.
  bool StartChild(const std::shared_ptr<IOperation>& child, std::shared_ptr<void> context = nullptr);
  // StartChild, then posts the accepted child to `pool`.
  bool StartChildInPool(const std::shared_ptr<CHandleOperation>& child,
                        const std::weak_ptr<COperationPool>& pool,
                        std::shared_ptr<void> context = nullptr);
  // Cancels the current child (outside the lock); it stays current.
  void CancelChildren(const CNetworkErrorPtr& error, bool wait) override;
  std::shared_ptr<IOperation> CurrentChild();

 private:
  std::shared_ptr<IOperation> currentChild_;
};

class TRM_EXPORT CPooledOperation : public CSequentialOperation {
 protected:
  explicit CPooledOperation(std::weak_ptr<COperationPool> pool) : pool_(std::move(pool)) {}

  // A failed child: ignored once this run is completed or being cancelled,
  // else OnStepError. Anything else (no child, a child without error): OnStep.
  void Step(const std::shared_ptr<IOperation>& child) override;
  // Resets the subclass's state; normally ends with ScheduleRetry.
  virtual void OnRetry() = 0;
  virtual void OnStep(const std::shared_ptr<IOperation>& child) = 0;
  // Completes with code 11 when the pool is gone or the child failed with
  // code 11 (the pool is stopping), else OnRetry. Subclasses
  // handle some failures themselves and call this for the rest.
  virtual void OnStepError(const std::shared_ptr<IOperation>& child);

  // Doubles the retry delay, kept within 1..1000 ms, and starts a timer of
  // that length as the next child; its success reaches OnStep.
  void ScheduleRetry();
  // The next retry waits 1 ms again.
  void ResetRetryDelay() { retryDelay_.store(0, std::memory_order_relaxed); }
  const std::weak_ptr<COperationPool>& Pool() const { return pool_; }

 private:
  const std::weak_ptr<COperationPool> pool_;
  std::atomic<int32_t> retryDelay_{0};  // ms
};

class TRM_EXPORT CParallelOperation : public COperation {
 public:
  // Cancels every child with code 10, waiting.
  ~CParallelOperation() override;

 protected:
  // Gives `child` the step handler and `context` and appends it. Called from
  // Step, once the run's step handler exists.
  void AddChild(const std::shared_ptr<IOperation>& child, std::shared_ptr<void> context = nullptr);
  uint32_t ChildCount();
  // Unless this run is completed or being cancelled: resets the finished
  // count and starts each child in order (no restart), stopping as soon as
  // this run is completed or being cancelled.
  void StartChildren();
  // Cancels every child in order, outside the lock.
  void CancelChildren(const CNetworkErrorPtr& error, bool wait) override;
  // Counts one more finished child; returns the new count.
  uint32_t CountFinishedChild() { return finishedCount_.fetch_add(1, std::memory_order_acq_rel) + 1; }

 private:
  std::vector<std::shared_ptr<IOperation>> children_;
  std::atomic<uint32_t> finishedCount_{0};
};
