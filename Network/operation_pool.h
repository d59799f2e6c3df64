#pragma once
// The operation pool: wait threads, each blocked in one wait on its wake event
// and up to 63 operation handles. When a handle is signalled, its thread takes
// the operation off its list and completes it there (finish step and handler
// run on that thread, with no pool lock held). Threads are made only when
// every thread holds 63 operations, and live until the pool stops.
//
// CHandleOperation is an operation whose wait is over when one kernel handle
// is signalled; CTimerOperation is the one for delays and time-outs.
//
// Lock order: the pool's lock before a thread's list lock; within a thread,
// gate lock, then wait lock (held by the wait thread across its wait), then
// list lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Network/net_error.h"
#include "Network/object_counters.h"
#include "Network/operation.h"
#include "Network/spin_lock.h"
#include "base/critsect.h"
#include "base/export.h"
#include "platform/handle.h"
#include "platform/thread.h"

class CHandleOperation;

class TRM_EXPORT COperationPool {
 public:
  class Thread;

  // No thread yet: they are made on demand.
  COperationPool() = default;
  // Stop.
  ~COperationPool();
  COperationPool(const COperationPool&) = delete;
  COperationPool& operator=(const COperationPool&) = delete;

  // Hands a started operation to a wait thread (nothing when its run is
  // already done). A stopping pool cancels it with code 11, and a thread that
  // cannot be made fails it with the system's error; both wait.
  void Post(const std::shared_ptr<CHandleOperation>& operation);
  // Stops and joins every thread, then cancels what they still held with
  // code 10, waiting. Later posts are cancelled with code 11.
  void Stop();
  // Whether one of the pool's threads has that id.
  bool IsPoolThread(uint32_t threadId);
  // Keeps the pool's threads, those running and those made later, on the
  // processors whose bits are set (bit 0: processor 0); 0, the initial mask,
  // leaves new threads where the system puts them. A mask the system refuses
  // changes nothing for a thread.
  void SetAffinityMask(uint32_t mask);

 private:
  CObjectCounter<kObj_COperationPool_COperationPool> counter_;
  TCritSection lock_;  // guards the two fields below
  std::vector<std::shared_ptr<Thread>> threads_;
  uint32_t affinityMask_ = 0;
  std::atomic<int32_t> stopping_{0};
};

// Posts `operation` when the pool still exists; otherwise cancels it with
// code 11, waiting. The form every caller uses.
TRM_EXPORT void PostToPool(const std::weak_ptr<COperationPool>& pool,
                           const std::shared_ptr<CHandleOperation>& operation);

class TRM_EXPORT COperationPool::Thread : public std::enable_shared_from_this<Thread> {
 public:
  static constexpr std::size_t kMaxOperations = platform::kMaximumWaitObjects - 1;

  // A thread object not yet started; null, with the last error set, when its
  // wake event cannot be made.
  static std::shared_ptr<Thread> Create();
  // Stop, then cancels what it still holds with code 10, waiting.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the wait thread; false with the last error set when the system
  // refuses.
  bool Start();
  // Takes `operation` when fewer than 63 are held (false otherwise); the
  // thread waits for it from its next wait on (woken for it when this is
  // called from another thread). A run that a canceller or waiter took
  // before it got here is not held (true: nothing to wait for).
  bool Add(const std::shared_ptr<CHandleOperation>& operation);
  // Takes `operation` off the list; false when it is not there. Once this
  // returns, no wait of the thread uses its handle any more.
  bool Remove(CHandleOperation& operation);
  // Makes the thread end and waits for it without limit, unless called on
  // that very thread. Operations stay held.
  void Stop();
  // The system id of the running thread, 0 when none.
  uint32_t Id() const { return threadId_.load(std::memory_order_relaxed); }

 private:
  friend class COperationPool;

  explicit Thread(std::unique_ptr<platform::Event> wake);
  // Cancels every operation still held with code 10, waiting.
  void CancelHeld();
  void Loop();
  // Under the list lock: takes operation `index` and its handle out.
  std::shared_ptr<CHandleOperation> TakeOut(std::size_t index, bool claim);

  CObjectCounter<kObj_COperationPool_Thread> counter_;
  std::shared_ptr<platform::ThreadHandle> thread_;
  std::atomic<uint32_t> threadId_{0};
  TCritSection waitLock_;  // A
  TCritSection gateLock_;  // B
  TCritSection listLock_;  // C: guards the two lists
  const std::unique_ptr<platform::Event> wake_;  // auto-reset
  std::atomic<uint8_t> stop_{0};
  std::vector<std::shared_ptr<CHandleOperation>> operations_;
  std::vector<platform::Handle*> handles_;  // [0] the wake event, [i + 1] operations_[i]'s
};

class TRM_EXPORT CHandleOperation : public IOperation {
 public:
  // Completes the run on this thread and returns true; only
  // platform::kInfinite is accepted. When a wait thread (or another waiter)
  // already took the run off its list, waits until that one has finished it;
  // otherwise takes it, waits for the handle and completes it successfully.
  // Used by cancellations that must wait.
  bool Wait(uint32_t timeout);
  // Takes the operation off its thread and completes it with `error`; when
  // the thread (or another waiter) already took it, leaves it to that one.
  void CancelWait(const CNetworkErrorPtr& error);
  // Complete the outer operation, when it still exists.
  void CompleteOuterOk();
  void CompleteOuter(CNetworkErrorPtr error);

  // The handle to wait for; it must not change while the operation is posted.
  virtual platform::Handle* GetHandle() = 0;

 protected:
  // `outer`: the operation this one works for (may be empty).
  explicit CHandleOperation(std::weak_ptr<IOperation> outer = {}) : outer_(std::move(outer)) {}

 private:
  friend class COperationPool;

  // True when the caller now owns the completion of the current run: it was
  // on no thread and nobody had taken it, or it was removed from its thread.
  bool TakeFromThread();
  // False, attaching nothing, when the current run was taken already.
  bool AttachTo(std::weak_ptr<COperationPool::Thread> thread);
  // Off the thread's list; `claim`: its current run was taken, and whoever
  // took it completes it.
  void Detach(bool claim);

  const std::weak_ptr<IOperation> outer_;
  CSpinLock postLock_;  // guards the two fields below
  std::weak_ptr<COperationPool::Thread> thread_;
  // The run a thread or a waiter took off a list; initially none (runs are
  // multiples of 16, 0 for an operation never started).
  uint32_t takenRun_ = 1;
};

// Completes successfully on a pool thread `delay` ms after its start.
class TRM_EXPORT CTimerOperation : public CHandleOperation {
 public:
  explicit CTimerOperation(uint32_t delayMs);

  uint32_t GetDelay() const { return delay_; }
  platform::Handle* GetHandle() override { return timer_.get(); }

 protected:
  // Arms the timer (the starter then posts the operation to a pool).
  void DoStart() override;
  // Takes the operation off its thread with `error`, then makes the timer
  // fire at once to release any wait on it.
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override;

 private:
  const std::unique_ptr<platform::WaitableTimer> timer_;  // manual reset; null when refused
  const uint32_t createError_;  // the system's error when the timer was refused
  const uint32_t delay_;
};
