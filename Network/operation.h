#pragma once
// Operations: one asynchronous step that is started, completed exactly once
// per run (with an optional error) and then delivers one finish notification
// to its handler, on whichever thread completed it. A run may be cancelled at
// any time; an ended run may be run again. Start, completion and cancellation
// may race from any threads: one atomic state word decides between them.
//
// Every operation is created as a shared object (std::make_shared), which
// sets its self reference; it holds itself for the length of Start and of
// the finish sequence.
//
// COperationContainer is an owner's registry of its running operations, so
// that it can cancel them all; its destruction cancels them with code 10.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Network/net_error.h"
#include "Network/spin_lock.h"
#include "base/critsect.h"
#include "base/export.h"

class IOperation;
class COperationContainer;
class COperationPool;

// The completion callback. A handler that calls back into an owner holds the
// owner weakly.
class TRM_EXPORT IOperationHandler {
 public:
  virtual ~IOperationHandler() = default;
  // Called once for each finished run, with the operation that finished.
  virtual void Invoke(const std::shared_ptr<IOperation>& operation) = 0;
};

// Advances the process-wide run sequence by 16 and returns the new value: 16
// for the first run of the process, never 0 (0 is skipped when it wraps).
TRM_EXPORT uint32_t NextOperationSequence();

class TRM_EXPORT IOperation : public std::enable_shared_from_this<IOperation> {
 public:
  // The bits of the state word; bits 4-31 are the run sequence.
  static constexpr uint32_t kCompleted = 1;
  static constexpr uint32_t kStarted = 2;
  static constexpr uint32_t kCancelRequested = 4;
  static constexpr uint32_t kFinished = 8;
  static constexpr uint32_t kSequenceMask = ~uint32_t{15};

  virtual ~IOperation() = default;
  IOperation(const IOperation&) = delete;
  IOperation& operator=(const IOperation&) = delete;

  // Begins a new run and returns its sequence. Without `allowRestart`, an
  // operation with a cancellation request is left as it is and 0 returned,
  // and one already started or completed is a programming error; with it,
  // only a run still under way is. Clears the error, joins the parent
  // container, then OnStarting and DoStart (which may complete the run here).
  uint32_t Start(bool allowRestart);
  uint32_t Run() { return Start(true); }

  // Requests cancellation of the current run: DoCancel on a started run; an
  // operation never started is completed at once with `error`, its handler
  // notified on this thread. `wait`: the caller is about to release what the
  // operation uses (see DoCancel); on a completed run it is passed to
  // WaitLeftovers, nothing being done without it.
  void Cancel(const CNetworkErrorPtr& error, bool wait);

  // Completes the run with `error` (empty: success) and runs the finish
  // sequence; false, changing nothing, when the run was already completed.
  bool Complete(CNetworkErrorPtr error);
  bool CompleteLike(const IOperation& other) { return Complete(other.GetError()); }
  // Completes the run leaving the stored error as it is.
  bool CompleteOk();

  // Handler, context and parent: set by the owner before a run; safe to
  // replace at any time (a run in progress sees either value).
  void SetHandler(std::shared_ptr<IOperationHandler> handler);
  std::shared_ptr<IOperationHandler> GetHandler() const;
  void SetContext(std::shared_ptr<void> context);
  std::shared_ptr<void> GetContext() const;
  void SetParent(std::weak_ptr<COperationContainer> parent);
  // The pool whose waits complete this operation, when its maker names one:
  // a thread that waits for the operation (COperationWaiter) serves that
  // pool's waits meanwhile, so that the completion runs on that thread.
  void SetWaitPool(std::weak_ptr<COperationPool> pool);
  std::weak_ptr<COperationPool> GetWaitPool() const;

  // The error of the current or last run; read it once the run finished.
  CNetworkErrorPtr GetError() const;
  void SetError(CNetworkErrorPtr error);
  void ClearError() { SetError(nullptr); }
  bool HasError() const { return GetError() != nullptr; }

  // One atomic read of the state word each.
  bool IsStarted() const { return (State() & kStarted) != 0; }
  bool IsCancelRequested() const { return (State() & kCancelRequested) != 0; }
  bool IsCompletedOrCancelRequested() const { return (State() & (kCompleted | kCancelRequested)) != 0; }
  bool IsFinished() const { return (State() & kFinished) != 0; }
  bool IsDone() const { return (State() & (kCompleted | kFinished)) != 0; }
  // True once run `sequence` has finished or a newer run has begun.
  bool IsRunFinished(uint32_t sequence) const { return RunFinished(State(), sequence); }

  // The prefix, "Ptr='<address>' ", the error's description when there is
  // one, and "\n".
  std::string Dump(const std::string& prefix) const;

 protected:
  IOperation() = default;

  // Called by Start before the operation joins its container.
  virtual void OnStarting() {}
  // Begins the work of the run.
  virtual void DoStart() = 0;
  // Asks a started run to stop; it must eventually complete the run,
  // normally with `error`. With `wait`, a system request in flight is
  // cancelled and waited for on this thread before returning; without, the
  // completion may come later on another thread. May be called more than
  // once per run.
  virtual void DoCancel(const CNetworkErrorPtr& error, bool wait) = 0;
  // The finish notification: the handler's Invoke when a handler is set.
  virtual void OnFinished();
  // Cancel with `wait` on a completed run: waits for whatever the run left
  // going on other threads (nothing here; a composite's children).
  virtual void WaitLeftovers(const CNetworkErrorPtr&) {}

  // The current run's sequence, and the whole word.
  uint32_t RunSequence() const { return State() & kSequenceMask; }
  uint32_t State() const { return state_.load(std::memory_order_acquire); }
  // Blocks until run `sequence` has finished or a newer run has begun.
  void WaitRunFinished(uint32_t sequence) const;

 private:
  static bool RunFinished(uint32_t word, uint32_t sequence) {
    return (word & kSequenceMask) != sequence || (word & kFinished) != 0;
  }
  void Finish();
  std::weak_ptr<COperationContainer> Parent() const;

  // The run protocol: every change of the word is one atomic operation.
  std::atomic<uint32_t> state_{0};
  // Guards the five fields below, for a pointer copy at a time only.
  mutable CSpinLock fieldsLock_;
  std::weak_ptr<COperationContainer> parent_;
  std::weak_ptr<COperationPool> waitPool_;
  std::shared_ptr<IOperationHandler> handler_;
  std::shared_ptr<void> context_;
  CNetworkErrorPtr error_;
};

// Cancels `operation` when the reference is not empty.
TRM_EXPORT void CancelOperation(const CNetworkErrorPtr& error, bool wait,
                                const std::shared_ptr<IOperation>& operation);

class TRM_EXPORT COperationContainer {
 public:
  COperationContainer() = default;
  // Cancels every operation still registered with a code-10 error, waiting.
  ~COperationContainer();
  COperationContainer(const COperationContainer&) = delete;
  COperationContainer& operator=(const COperationContainer&) = delete;

  void Add(std::shared_ptr<IOperation> operation);
  // Removes the first entry for `operation` by moving the last entry into
  // its place; an operation not registered is ignored.
  void Remove(const IOperation* operation);
  std::size_t Count();
  std::shared_ptr<IOperation> First();

  // The first entry for which `predicate` (called under the container's
  // lock: it must not call back into the container) returns true.
  template <class Predicate>
  std::shared_ptr<IOperation> FindIf(Predicate&& predicate) {
    TLockGuard guard(&lock_);
    for (const auto& operation : operations_)
      if (predicate(operation)) return operation;
    return nullptr;
  }

  // Calls `function` on each entry present when the call began, in order,
  // outside the lock (the callee may add or remove entries).
  template <class Function>
  void ForEach(Function&& function) {
    ForEachEntry(
        [](const std::shared_ptr<IOperation>& operation, void* target) {
          (*static_cast<std::remove_reference_t<Function>*>(target))(operation);
        },
        &function);
  }

  void CancelAll(const CNetworkErrorPtr& error, bool wait);

 private:
  using Visit = void (*)(const std::shared_ptr<IOperation>&, void*);
  static constexpr std::size_t kStackEntries = 16;
  void ForEachEntry(Visit visit, void* target);

  std::vector<std::shared_ptr<IOperation>> operations_;
  TCritSection lock_;
};
