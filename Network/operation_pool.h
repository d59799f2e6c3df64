#pragma once
// The operation pool: one event-driven wait (epoll) over the handles of every
// operation posted to it, served by one wait thread of the pool or by a
// thread that waits for one of the pool's operations through Wait (a
// COperationWaiter does so for an operation that names its pool). The thread
// that receives a handle's readiness takes the operation out and completes
// it there (finish step and handler run on that thread, with no pool lock
// held), one completion per run. The wait thread is made at the first post
// and lives until the pool stops, however many operations the pool holds.
// It waits in the operations' epoll set itself until a thread first waits
// through Wait, and from then on through a set of its own, which a waiter
// serving the pool keeps it out of.
//
// CHandleOperation is an operation whose wait is over when one kernel handle
// is signalled; CTimerOperation is the one for delays and time-outs.
//
// Lock order: the pool's lock before its wait set's lock, which comes before
// an operation's post lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
  class Waits;

  // No thread yet: it is made at the first post.
  COperationPool() = default;
  // Stop.
  ~COperationPool();
  COperationPool(const COperationPool&) = delete;
  COperationPool& operator=(const COperationPool&) = delete;

  // Hands a started operation to the pool's wait (nothing when its run is
  // already done). A stopping pool cancels it with code 11, and a wait or
  // thread that the system refuses fails it with the system's error; both
  // wait.
  void Post(const std::shared_ptr<CHandleOperation>& operation);
  // Waits like platform::WaitForOne for `handle`, serving the pool's waits
  // on this thread meanwhile: an operation whose handle becomes ready is
  // completed here. One waiter at a time serves (the others only wait), and
  // the wait thread is left out of the pool's waits while it waits (not
  // while it completes an operation), so that a readiness wakes one thread.
  uint32_t Wait(platform::Handle& handle, uint32_t timeoutMs);
  // Sets `event`, unless this very thread waits for it in Wait and the
  // signal comes from a completion it serves there: that wait then ends
  // with the signal taken, and the event was never set.
  static void SignalWaiter(platform::Event& event);
  // Stops and joins the wait thread, then cancels what the pool still held
  // with code 10, waiting. Later posts are cancelled with code 11.
  void Stop();
  // Whether the pool's wait thread has that id.
  bool IsPoolThread(uint32_t threadId);
  // Keeps the pool's wait thread, running or made later, on the processors
  // whose bits are set (bit 0: processor 0); 0, the initial mask, leaves it
  // where the system puts it. A mask the system refuses changes nothing.
  void SetAffinityMask(uint32_t mask);

 private:
  // Under the lock: the wait set, made when missing; null with the last
  // error set when the system refuses it.
  std::shared_ptr<Waits> WaitsLocked();

  CObjectCounter<kObj_COperationPool_COperationPool> counter_;
  TCritSection lock_;  // guards the four fields below
  std::shared_ptr<Waits> waits_;
  std::shared_ptr<platform::ThreadHandle> thread_;
  uint32_t affinityMask_ = 0;
  bool stopping_ = false;
};

// Posts `operation` when the pool still exists; otherwise cancels it with
// code 11, waiting. The form every caller uses.
TRM_EXPORT void PostToPool(const std::weak_ptr<COperationPool>& pool,
                           const std::shared_ptr<CHandleOperation>& operation);

// The operations posted to one pool and the wait for their handles: each
// handle in an epoll set under a key of slot and generation, so that a
// readiness reported after its operation was taken out finds nothing;
// edge-triggered when the handle tells when it is spent (a stream drained
// by a short read or filled by a short send), one-shot otherwise. A handle
// whose readiness has fired keeps its entry and its slot for its
// operation's next post. That post needs no system call when the handle
// told it is spent and no new edge came meanwhile; otherwise it has the set
// look at the handle again. The entry and slot go when the operation is
// posted to another pool or destroyed (its descriptor closing takes the
// entry out of the set; a handle whose file outlives it, a socket's
// duplicate, calls CHandleOperation::LeaveWaits).
class TRM_EXPORT COperationPool::Waits : public std::enable_shared_from_this<Waits> {
 public:
  // Null, with the last error set, when the system refuses the epoll sets
  // or the wake event.
  static std::shared_ptr<Waits> Create();
  // Cancels what it still holds with code 10, waiting.
  ~Waits();
  Waits(const Waits&) = delete;
  Waits& operator=(const Waits&) = delete;

  // Takes `operation` into the wait; false with the last error set when the
  // system refuses its handle. A run that a canceller or waiter took before
  // it got here is not held (true: nothing to wait for).
  bool Add(const std::shared_ptr<CHandleOperation>& operation);
  // Takes `operation` out; false when it is not held. Once this returns, no
  // thread uses its handle for the pool any more.
  bool Remove(CHandleOperation& operation);
  // The wait thread's body: serves the waits until Stop.
  void Loop();
  // Makes Loop end soon (it may be running on this very thread).
  void Stop();
  // See COperationPool::Wait.
  uint32_t WaitServing(platform::Handle& handle, uint32_t timeoutMs);
  // Takes every operation out and cancels it with code 10, waiting.
  void CancelHeld();
  // Takes `operation`'s handle out of the set when it was left there;
  // `handleAlive`: its handle still exists.
  void Forget(CHandleOperation& operation, bool handleAlive = true);
  // The number of operations held.
  std::size_t Count();

 private:
  struct Slot {
    std::shared_ptr<CHandleOperation> operation;  // null when free or kept
    uint32_t generation = 0;
    const void* busyThread = nullptr;  // the thread taking the handle's signal (ThisThread), null when none
    bool kept = false;     // fired, its entry kept for the operation's next post
    bool newEdge = false;  // a readiness came while busy or kept: look again
  };

  Waits(int set, int threadSet, std::unique_ptr<platform::Event> wake);
  // Takes one readiness from the set, when there is one, without blocking,
  // and serves it.
  void ServeOne();
  // Acts on the readiness `events` reported under `key`: takes the
  // handle's signal and completes its operation, or waits on when another
  // waiter took it.
  void Serve(uint64_t key, uint32_t events);
  // Under the lock: takes slot `index`'s operation out of the set; `fired`:
  // its readiness was taken, and the entry and slot are kept for the next
  // post (`spent`: the handle is known unready now).
  std::shared_ptr<CHandleOperation> TakeOut(uint32_t index, bool claim, bool fired, bool spent = false);
  // Under the lock: puts `operation`'s handle in the set under `key`, or
  // has the set look at it again when it is there already; false with the
  // last error set.
  bool Arm(CHandleOperation& operation, uint64_t key);
  // Under the lock: frees the slot kept for `operation`, taking its entry
  // out of the set when `fd` (-1: closed already) still names it.
  void FreeKept(CHandleOperation& operation, int fd);
  // Under the lock: posts `operation` again to the slot kept for it, with
  // no system call when no edge came since; false with the last error set.
  bool Resume(const std::shared_ptr<CHandleOperation>& operation);
  // Makes this thread the one waiter that serves the set (false when
  // another one does: a readiness wakes every thread polling the set) and
  // leaves the wait thread out of the set's readiness until EndServing.
  // Also false while the wait thread waits in the set itself, which it
  // leaves for good at its next wait.
  bool BeginServing();
  void EndServing();
  // The wait thread's next wait: in the operations' set itself (true) until
  // a waiter has served, then in its own set.
  bool EnterDirectWait();
  void LeaveDirectWait();

  CObjectCounter<kObj_COperationPool_Thread> counter_;
  const int set_;        // the operations' handles, and the wake event edge-triggered
  const int threadSet_;  // the wait thread's: the wake event and set_ while no waiter serves
  const std::unique_ptr<platform::Event> wake_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards the two fields below
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::mutex servingLock_;  // guards the three fields below and the events of set_ in threadSet_
  bool serving_ = false;
  bool nested_ = false;      // the wait thread waits in threadSet_: a waiter may serve
  bool directWait_ = true;   // the wait thread waits in set_ itself, or is on its way to its first wait
};

class TRM_EXPORT CHandleOperation : public IOperation {
 public:
  // Completes the run on this thread and returns true; only
  // platform::kInfinite is accepted. When a pool's thread (or another
  // waiter) already took the run out of its wait, waits until that one has finished it;
  // otherwise takes it, waits for the handle and completes it successfully.
  // Used by cancellations that must wait.
  bool Wait(uint32_t timeout);
  // Takes the operation out of its pool's wait and completes it with
  // `error`; when a pool's thread (or another waiter) already took it,
  // leaves it to that one.
  void CancelWait(const CNetworkErrorPtr& error);
  // Complete the outer operation, when it still exists.
  void CompleteOuterOk();
  void CompleteOuter(CNetworkErrorPtr error);

  // The handle to wait for; it must not change while the operation is posted.
  virtual platform::Handle* GetHandle() = 0;

 protected:
  // Takes the handle out of the wait set where its last wait left it. The
  // destructor of a subclass whose handle shares its file with descriptors
  // that live on (a socket's duplicate) calls it while the handle exists:
  // the set would otherwise keep an entry for the file for each handle gone.
  void LeaveWaits();

  // `outer`: the operation this one works for (may be empty).
  explicit CHandleOperation(std::weak_ptr<IOperation> outer = {}) : outer_(std::move(outer)) {}
  // Frees the slot its last wait kept (the handle, a member of the
  // subclass, is gone already).
  ~CHandleOperation() override;

 private:
  friend class COperationPool::Waits;

  // True when the caller now owns the completion of the current run: it was
  // in no wait and nobody had taken it, or it was removed from its wait.
  bool TakeFromWait();
  // False, attaching nothing, when the current run was taken already.
  bool AttachTo(std::weak_ptr<COperationPool::Waits> waits, uint32_t slot);
  // The slot of the wait it was last attached to.
  uint32_t PostedSlot();
  // Out of the pool's wait; `claim`: its current run was taken, and whoever
  // took it completes it.
  void Detach(bool claim);

  const std::weak_ptr<IOperation> outer_;
  CSpinLock postLock_;  // guards the three fields below
  std::weak_ptr<COperationPool::Waits> waits_;
  uint32_t slot_ = 0;
  // The run a thread or a waiter took off a list; initially none (runs are
  // multiples of 16, 0 for an operation never started).
  uint32_t takenRun_ = 1;
  // The wait set that keeps the handle's entry under that descriptor, and
  // the slot it keeps; guarded by the lock of that set's Waits.
  std::weak_ptr<COperationPool::Waits> leftIn_;
  int leftFd_ = -1;
  uint32_t leftSlot_ = 0;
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
