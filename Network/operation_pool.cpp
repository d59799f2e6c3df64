#include "Network/operation_pool.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <utility>

#include "base/assertion.h"
#include "base/tick.h"
#include "platform/errors.h"

namespace {

// Names the calling thread without a system call: the address of a
// thread-local object is unique among the threads alive.
const void* ThisThread() {
  static thread_local const char self = 0;
  return &self;
}

// The run a pool's thread is completing right now, on that thread.
struct Completing {
  const CHandleOperation* operation = nullptr;
  uint32_t run = 0;
};
thread_local Completing t_completing;

// The innermost wait of this thread in WaitServing, for SignalWaiter.
struct OwnWait {
  const platform::Handle* handle = nullptr;
  bool signalled = false;
};
thread_local OwnWait* t_ownWait = nullptr;

// The keys of the wait thread's set.
constexpr uint64_t kWakeKey = 0;
constexpr uint64_t kOperationsKey = 1;
// The wake event's key in the operations' set: no slot has it.
constexpr uint64_t kWakeInSetKey = ~uint64_t{0};

uint64_t SlotKey(uint32_t slot, uint32_t generation) { return uint64_t{generation} << 32 | slot; }

// How a handle waits in the set: edge-triggered when it tells when it is
// spent, else one-shot (no edge comes while its slot is kept or busy). An
// edge-triggered wait for input also reports a peer's end, which a short
// read before it does not spend.
uint32_t WaitEvents(const platform::Handle& handle) {
  const auto events = static_cast<uint16_t>(handle.Events());
  if (!handle.TellsSpent()) return events | EPOLLONESHOT;
  return events | EPOLLET | ((events & POLLIN) ? uint32_t{EPOLLRDHUP} : 0u);
}

// Whether a readiness reported `events` that a step may leave unserved.
bool EndPending(uint32_t events) { return (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0; }

// A new epoll set, or -1 with the last error set.
int NewEpollSet() {
  const int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) platform::SetLastErrorFromErrno(errno);
  return set;
}

bool AddToSet(int set, int fd, uint32_t events, uint64_t key) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  platform::SetLastErrorFromErrno(errno);
  return false;
}

// One readiness of `set` at most, waiting up to `timeoutMs` (-1: no limit):
// 1 when one came, 0 when none, -1 on a failure other than an interruption.
int NextReadiness(int set, epoll_event& event, int timeoutMs) {
  for (;;) {
    const int ready = epoll_wait(set, &event, 1, timeoutMs);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeoutMs == 0) return 0;
  }
}

}  // namespace

// COperationPool ---------------------------------------------------------------

COperationPool::~COperationPool() { Stop(); }

void COperationPool::Post(const std::shared_ptr<CHandleOperation>& operation) {
  // A run completed or cancelled before it got here has nothing to wait for
  // (also an operation whose start was refused because it was cancelled).
  if (operation->IsDone()) return;
  TRM_ASSERT(operation->IsStarted());
  TRM_ASSERT(operation->GetHandle() != nullptr);
  CNetworkErrorPtr failure;
  {
    TLockGuard guard(&lock_);
    if (stopping_) {
      failure = NET_ERROR(kNetErrorPoolStopped);
    } else {
      const std::shared_ptr<Waits> waits = WaitsLocked();
      if (waits && waits->Add(operation)) return;
      failure = NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
    }
  }
  operation->Cancel(failure, true);
}

std::shared_ptr<COperationPool::Waits> COperationPool::WaitsLocked() {
  if (waits_) return waits_;
  auto waits = Waits::Create();
  if (!waits) return nullptr;
  // The body holds the wait set for the whole loop.
  thread_ = platform::StartThread([waits] { waits->Loop(); });
  if (!thread_) return nullptr;
  if (affinityMask_ != 0) platform::SetThreadAffinityMask(thread_->Id(), affinityMask_);
  waits_ = std::move(waits);
  return waits_;
}

uint32_t COperationPool::Wait(platform::Handle& handle, uint32_t timeoutMs) {
  std::shared_ptr<Waits> waits;
  {
    TLockGuard guard(&lock_);
    waits = waits_;
  }
  return waits ? waits->WaitServing(handle, timeoutMs) : platform::WaitForOne(handle, timeoutMs);
}

void COperationPool::SignalWaiter(platform::Event& event) {
  if (t_ownWait && t_ownWait->handle == &event)
    t_ownWait->signalled = true;
  else
    event.Set();
}

void COperationPool::Stop() {
  std::shared_ptr<Waits> waits;
  std::shared_ptr<platform::ThreadHandle> thread;
  {
    TLockGuard guard(&lock_);
    stopping_ = true;
    waits = std::move(waits_);
    thread = std::move(thread_);
  }
  if (!waits) return;
  waits->Stop();
  // A handler stopping the pool from its thread lets the loop end by itself.
  if (thread->Id() != platform::CurrentThreadId()) {
    const uint32_t ended = platform::WaitForOne(*thread, platform::kInfinite);
    TRM_ASSERT(ended == platform::kWaitObject0);
  }
  waits->CancelHeld();
}

bool COperationPool::IsPoolThread(uint32_t threadId) {
  TLockGuard guard(&lock_);
  return thread_ && thread_->Id() == threadId;
}

void COperationPool::SetAffinityMask(uint32_t mask) {
  TLockGuard guard(&lock_);
  affinityMask_ = mask;
  if (thread_) platform::SetThreadAffinityMask(thread_->Id(), mask);
}

void PostToPool(const std::weak_ptr<COperationPool>& pool,
                const std::shared_ptr<CHandleOperation>& operation) {
  if (auto strong = pool.lock())
    strong->Post(operation);
  else
    operation->Cancel(NET_ERROR(kNetErrorPoolStopped), true);
}

// COperationPool::Waits --------------------------------------------------------

std::shared_ptr<COperationPool::Waits> COperationPool::Waits::Create() {
  auto wake = platform::Event::Create(false, false);
  if (!wake) return nullptr;
  const int set = NewEpollSet();
  if (set < 0) return nullptr;
  const int threadSet = NewEpollSet();
  if (threadSet < 0) {
    close(set);
    return nullptr;
  }
  // Made before the registrations, so that a refusal closes both sets.
  std::shared_ptr<Waits> waits(new Waits(set, threadSet, std::move(wake)));
  if (!AddToSet(threadSet, waits->wake_->Fd(), EPOLLIN, kWakeKey) ||
      !AddToSet(threadSet, set, EPOLLIN, kOperationsKey) ||
      !AddToSet(set, waits->wake_->Fd(), EPOLLIN | EPOLLET, kWakeInSetKey))
    return nullptr;
  return waits;
}

COperationPool::Waits::Waits(int set, int threadSet, std::unique_ptr<platform::Event> wake)
    : set_(set), threadSet_(threadSet), wake_(std::move(wake)) {}

COperationPool::Waits::~Waits() {
  CancelHeld();
  close(threadSet_);
  close(set_);
}

bool COperationPool::Waits::Add(const std::shared_ptr<CHandleOperation>& operation) {
  // Left by its last wait in another pool's set: out of there first (not
  // under this lock: the other set's lock is taken alone).
  if (auto other = operation->leftIn_.lock(); other && other.get() != this) other->Forget(*operation);
  std::lock_guard guard(lock_);
  if (operation->leftIn_.lock().get() == this) {
    if (operation->leftFd_ == operation->GetHandle()->Fd()) return Resume(operation);
    FreeKept(*operation, -1);  // a handle made anew since
  }
  if (freeSlots_.empty()) {
    slots_.emplace_back();
    // Taking a slot out and giving it back then never allocates.
    freeSlots_.reserve(slots_.capacity());
    freeSlots_.push_back(static_cast<uint32_t>(slots_.size() - 1));
  }
  const uint32_t index = freeSlots_.back();
  // A canceller or waiter took this run before it got here: it ends the run
  // itself, and nothing is left to wait for.
  if (!operation->AttachTo(weak_from_this(), index)) return true;
  Slot& slot = slots_[index];
  if (!Arm(*operation, SlotKey(index, slot.generation))) {
    operation->Detach(false);
    return false;
  }
  freeSlots_.pop_back();
  slot.operation = operation;
  return true;
}

bool COperationPool::Waits::Resume(const std::shared_ptr<CHandleOperation>& operation) {
  const uint32_t index = operation->leftSlot_;
  Slot& slot = slots_[index];
  // A canceller or waiter took this run before it got here: the slot stays
  // kept for the next one.
  if (!operation->AttachTo(weak_from_this(), index)) return true;
  if (slot.newEdge) {
    // The entry's edges went by unserved: the set looks at the handle again.
    epoll_event event{};
    event.events = WaitEvents(*operation->GetHandle());
    event.data.u64 = SlotKey(index, slot.generation);
    // Not in the set any more under that number: the file it named closed,
    // and the handle's new file has the same number.
    if (epoll_ctl(set_, EPOLL_CTL_MOD, operation->leftFd_, &event) != 0 &&
        (errno != ENOENT || epoll_ctl(set_, EPOLL_CTL_ADD, operation->leftFd_, &event) != 0)) {
      platform::SetLastErrorFromErrno(errno);
      operation->Detach(false);
      FreeKept(*operation, operation->leftFd_);
      return false;
    }
    slot.newEdge = false;
  }
  operation->leftIn_.reset();
  slot.kept = false;
  slot.operation = operation;
  return true;
}

bool COperationPool::Waits::Arm(CHandleOperation& operation, uint64_t key) {
  platform::Handle* handle = operation.GetHandle();
  epoll_event event{};
  event.events = WaitEvents(*handle);
  event.data.u64 = key;
  if (epoll_ctl(set_, EPOLL_CTL_ADD, handle->Fd(), &event) == 0) return true;
  // In the set already under this descriptor: left by an operation since
  // gone whose handle was a duplicate of the same socket.
  if (errno == EEXIST && epoll_ctl(set_, EPOLL_CTL_MOD, handle->Fd(), &event) == 0) return true;
  platform::SetLastErrorFromErrno(errno);
  return false;
}

void COperationPool::Waits::FreeKept(CHandleOperation& operation, int fd) {
  if (fd >= 0) epoll_ctl(set_, EPOLL_CTL_DEL, fd, nullptr);
  Slot& slot = slots_[operation.leftSlot_];
  slot.kept = false;
  slot.newEdge = false;
  ++slot.generation;
  freeSlots_.push_back(operation.leftSlot_);
  operation.leftIn_.reset();
}

bool COperationPool::Waits::Remove(CHandleOperation& operation) {
  std::shared_ptr<CHandleOperation> removed;  // released once the lock is left
  const void* self = ThisThread();
  for (;;) {
    {
      std::lock_guard guard(lock_);
      const uint32_t index = operation.PostedSlot();
      if (index >= slots_.size() || slots_[index].operation.get() != &operation) return false;
      // A thread taking the handle's signal right now is let finish, unless
      // that is this thread (a removal from inside the signal's work).
      const void* busy = slots_[index].busyThread;
      if (busy == nullptr || busy == self) {
        removed = TakeOut(index, true, false);
        return true;
      }
    }
    std::this_thread::yield();
  }
}

std::shared_ptr<CHandleOperation> COperationPool::Waits::TakeOut(uint32_t index, bool claim, bool fired,
                                                                  bool spent) {
  Slot& slot = slots_[index];
  std::shared_ptr<CHandleOperation> operation = std::move(slot.operation);
  const int fd = operation->GetHandle()->Fd();
  slot.busyThread = nullptr;
  if (fired) {
    // Kept under the same key: an edge before the next post marks the slot.
    operation->leftIn_ = weak_from_this();
    operation->leftFd_ = fd;
    operation->leftSlot_ = index;
    slot.kept = true;
    slot.newEdge = slot.newEdge || !spent;
  } else {
    epoll_ctl(set_, EPOLL_CTL_DEL, fd, nullptr);
    slot.newEdge = false;
    ++slot.generation;  // a readiness reported under the old key finds nothing
    freeSlots_.push_back(index);
  }
  operation->Detach(claim);
  return operation;
}

std::size_t COperationPool::Waits::Count() {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.operation != nullptr; }));
}

void COperationPool::Waits::ServeOne() {
  // One at a time: an edge is reported to the one thread that takes it, and
  // a handler that waits for another operation serves that one itself.
  epoll_event event;
  if (NextReadiness(set_, event, 0) == 1) Serve(event.data.u64, event.events);
}

void COperationPool::Waits::Serve(uint64_t key, uint32_t events) {
  const auto index = static_cast<uint32_t>(key);
  const auto generation = static_cast<uint32_t>(key >> 32);
  std::shared_ptr<CHandleOperation> operation;
  {
    std::lock_guard guard(lock_);
    if (index >= slots_.size() || slots_[index].generation != generation) return;
    Slot& slot = slots_[index];
    // An edge for a kept handle, or one while another thread takes the
    // signal: whoever comes next has the set look again.
    if (slot.kept || slot.busyThread) {
      slot.newEdge = true;
      return;
    }
    if (!slot.operation) return;
    slot.busyThread = ThisThread();
    operation = slot.operation;
  }
  // Outside the lock: a socket's handle makes its transfer here.
  platform::Handle* handle = operation->GetHandle();
  const bool signalled = handle->TakeSignal();
  const bool spent = signalled && handle->Spent() && !EndPending(events);
  std::shared_ptr<CHandleOperation> taken;
  CNetworkErrorPtr failure;
  {
    std::lock_guard guard(lock_);
    Slot& slot = slots_[index];
    // Removed meanwhile from inside the signal's work: its remover owns it.
    if (slot.generation != generation || slot.operation != operation) return;
    slot.busyThread = nullptr;
    if (signalled) {
      taken = TakeOut(index, true, true, spent);
    } else {
      // Another waiter took the signal first: wait on, with the set looking
      // at the handle again (edges may have come meanwhile).
      slot.newEdge = false;
      epoll_event event{};
      event.events = WaitEvents(*operation->GetHandle());
      event.data.u64 = key;
      if (epoll_ctl(set_, EPOLL_CTL_MOD, operation->GetHandle()->Fd(), &event) != 0) {
        failure = NET_WINAPI_ERROR(kNetErrorGeneric, platform::SystemErrorFromErrno(errno));
        taken = TakeOut(index, true, false);
      }
    }
  }
  if (!taken) return;
  t_completing = {taken.get(), taken->RunSequence()};
  if (failure)
    taken->Complete(std::move(failure));
  else
    taken->CompleteOk();
  t_completing = {};
}

void COperationPool::Waits::Loop() {
  SetThreadDebugName("COperationPool::Thread", platform::CurrentThreadId());
  while (!stop_.load(std::memory_order_acquire)) {
    epoll_event event;
    const bool direct = EnterDirectWait();
    const int ready = NextReadiness(direct ? set_ : threadSet_, event, -1);
    if (direct) LeaveDirectWait();
    if (ready != 1) continue;
    if (event.data.u64 == (direct ? kWakeInSetKey : kWakeKey))
      wake_->TakeSignal();
    else if (direct)
      Serve(event.data.u64, event.events);
    else
      ServeOne();
  }
}

bool COperationPool::Waits::EnterDirectWait() {
  std::lock_guard guard(servingLock_);
  directWait_ = !nested_;
  return directWait_;
}

void COperationPool::Waits::LeaveDirectWait() {
  std::lock_guard guard(servingLock_);
  directWait_ = false;
}

void COperationPool::Waits::Stop() {
  stop_.store(true, std::memory_order_release);
  wake_->Set();
}

bool COperationPool::Waits::BeginServing() {
  std::lock_guard guard(servingLock_);
  if (directWait_) {
    // The wait thread is in the operations' set itself: it leaves it for
    // its own set at its next wait, and serves this one meanwhile.
    if (!nested_) {
      nested_ = true;
      wake_->Set();
    }
    return false;
  }
  nested_ = true;
  if (serving_) return false;
  serving_ = true;
  // Kept in the set with no events: this change never needs memory.
  epoll_event none{};
  none.data.u64 = kOperationsKey;
  epoll_ctl(threadSet_, EPOLL_CTL_MOD, set_, &none);
  return true;
}

void COperationPool::Waits::EndServing() {
  std::lock_guard guard(servingLock_);
  serving_ = false;
  // Readiness already there wakes the wait thread at once.
  epoll_event ready{};
  ready.events = EPOLLIN;
  ready.data.u64 = kOperationsKey;
  epoll_ctl(threadSet_, EPOLL_CTL_MOD, set_, &ready);
}

uint32_t COperationPool::Waits::WaitServing(platform::Handle& handle, uint32_t timeoutMs) {
  using std::chrono::steady_clock;
  const bool infinite = timeoutMs == platform::kInfinite;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  bool serving = BeginServing();
  OwnWait own{&handle, false};
  OwnWait* const outer = std::exchange(t_ownWait, &own);
  uint32_t result;
  for (;;) {
    int wait = -1;
    if (!infinite) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
      wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd fds[2] = {{handle.Fd(), handle.Events(), 0}, {set_, POLLIN, 0}};
    const int ready = poll(fds, serving ? 2 : 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      platform::SetLastErrorFromErrno(errno);
      result = platform::kWaitFailed;
      break;
    }
    if (fds[0].revents & POLLNVAL) {
      platform::SetLastError(platform::kErrorInvalidHandle);
      result = platform::kWaitFailed;
      break;
    }
    if (fds[0].revents != 0 && handle.TakeSignal()) {
      result = platform::kWaitObject0;
      break;
    }
    epoll_event event;
    if (serving && fds[1].revents != 0 && NextReadiness(set_, event, 0) == 1) {
      // Taken before the wait thread is let in again, which it then does
      // not wake for; it may serve the others while this one completes.
      EndServing();
      serving = false;
      Serve(event.data.u64, event.events);
      // Mostly what was served is what this thread waits for (SignalWaiter):
      // then over without letting the wait thread out and in again.
      if (own.signalled) {
        result = platform::kWaitObject0;
        break;
      }
      serving = BeginServing();
    } else if (ready == 0 && !infinite && steady_clock::now() >= deadline) {
      result = platform::kWaitTimeout;
      break;
    }
  }
  t_ownWait = outer;
  if (serving) EndServing();
  return result;
}

void COperationPool::Waits::Forget(CHandleOperation& operation, bool handleAlive) {
  std::lock_guard guard(lock_);
  if (operation.leftIn_.lock().get() != this) return;
  const platform::Handle* handle = handleAlive ? operation.GetHandle() : nullptr;
  FreeKept(operation, handle && handle->Fd() == operation.leftFd_ ? operation.leftFd_ : -1);
}

void COperationPool::Waits::CancelHeld() {
  std::vector<std::shared_ptr<CHandleOperation>> held;
  {
    std::lock_guard guard(lock_);
    for (uint32_t index = 0; index < slots_.size(); ++index)
      if (slots_[index].operation && slots_[index].busyThread == nullptr)
        held.push_back(TakeOut(index, false, false));  // not taken: each cancellation takes its operation
  }
  if (held.empty()) return;
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorComponentStopped);
  for (const auto& operation : held) operation->Cancel(error, true);
}

// CHandleOperation -------------------------------------------------------------

CHandleOperation::~CHandleOperation() {
  if (auto waits = leftIn_.lock()) waits->Forget(*this, false);
}

bool CHandleOperation::Wait(uint32_t timeout) {
  TRM_ASSERT(timeout == platform::kInfinite);
  const uint32_t run = RunSequence();
  const bool taken = TakeFromWait();
  if (IsRunFinished(run)) return true;
  if (!taken) {
    // The thread that took it completes it; waiting for that from inside
    // the completion itself would never end.
    TRM_ASSERT(!(t_completing.operation == this && t_completing.run == run));
    WaitRunFinished(run);
    return true;
  }
  TRM_ASSERT(IsStarted());
  const uint32_t signalled = platform::WaitForOne(*GetHandle(), platform::kInfinite);
  TRM_ASSERT(signalled == platform::kWaitObject0);
  CompleteOk();
  return true;
}

void CHandleOperation::CancelWait(const CNetworkErrorPtr& error) {
  if (TakeFromWait()) Complete(error);
}

void CHandleOperation::LeaveWaits() {
  if (auto waits = leftIn_.lock()) waits->Forget(*this);
}

void CHandleOperation::CompleteOuterOk() {
  if (auto outer = outer_.lock()) outer->CompleteOk();
}

void CHandleOperation::CompleteOuter(CNetworkErrorPtr error) {
  if (auto outer = outer_.lock()) outer->Complete(std::move(error));
}

bool CHandleOperation::TakeFromWait() {
  const uint32_t run = RunSequence();
  std::shared_ptr<COperationPool::Waits> waits;
  {
    std::lock_guard guard(postLock_);
    waits = waits_.lock();
    if (!waits) {
      if (takenRun_ == run) return false;
      takenRun_ = run;
      return true;
    }
  }
  return waits->Remove(*this);
}

bool CHandleOperation::AttachTo(std::weak_ptr<COperationPool::Waits> waits, uint32_t slot) {
  bool wasPosted;
  {
    std::lock_guard guard(postLock_);
    if (takenRun_ == RunSequence()) return false;
    wasPosted = !waits_.expired();
    waits_ = std::move(waits);
    slot_ = slot;
  }
  TRM_ASSERT(!wasPosted);  // posted to one pool at a time
  return true;
}

uint32_t CHandleOperation::PostedSlot() {
  std::lock_guard guard(postLock_);
  return slot_;
}

void CHandleOperation::Detach(bool claim) {
  std::lock_guard guard(postLock_);
  waits_.reset();
  if (claim) takenRun_ = RunSequence();
}

// CTimerOperation --------------------------------------------------------------

CTimerOperation::CTimerOperation(uint32_t delayMs)
    : timer_(platform::WaitableTimer::Create()),
      createError_(timer_ ? 0 : platform::LastError()),
      delay_(delayMs) {}

void CTimerOperation::DoStart() {
  if (!timer_) {
    Complete(NET_WINAPI_ERROR(kNetErrorGeneric, createError_));
    return;
  }
  // Milliseconds to units of 100 ns.
  if (!timer_->SetRelative(static_cast<uint64_t>(delay_) * 10'000))
    Complete(NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError()));
}

void CTimerOperation::DoCancel(const CNetworkErrorPtr& error, bool /*wait*/) {
  CancelWait(error);
  if (timer_) timer_->SetRelative(1);
}
