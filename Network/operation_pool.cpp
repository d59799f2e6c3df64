#include "Network/operation_pool.h"

#include <algorithm>
#include <utility>

#include "base/assertion.h"
#include "base/tick.h"
#include "platform/debugger.h"
#include "platform/errors.h"

namespace {

// The run a wait thread is completing right now, on that thread.
struct Completing {
  const CHandleOperation* operation = nullptr;
  uint32_t run = 0;
};
thread_local Completing t_completing;
// The pool thread object whose loop runs on this thread, if any.
thread_local const COperationPool::Thread* t_waitThread = nullptr;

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
    if (stopping_.load(std::memory_order_acquire)) {
      failure = NET_ERROR(kNetErrorPoolStopped);
    } else {
      for (const auto& thread : threads_)
        if (thread->Add(operation)) return;
      auto thread = Thread::Create();
      if (thread && thread->Start()) {
        if (affinityMask_ != 0) platform::SetThreadAffinityMask(thread->Id(), affinityMask_);
        threads_.push_back(thread);
        thread->Add(operation);
        return;
      }
      failure = NET_WINAPI_ERROR(kNetErrorGeneric, platform::LastError());
    }
  }
  operation->Cancel(failure, true);
}

void COperationPool::Stop() {
  std::vector<std::shared_ptr<Thread>> taken;
  {
    TLockGuard guard(&lock_);
    stopping_.store(1, std::memory_order_release);
    taken.swap(threads_);
  }
  for (const auto& thread : taken) thread->Stop();
  for (const auto& thread : taken) thread->CancelHeld();
}

bool COperationPool::IsPoolThread(uint32_t threadId) {
  TLockGuard guard(&lock_);
  return std::any_of(threads_.begin(), threads_.end(),
                     [threadId](const auto& thread) { return thread->Id() == threadId; });
}

void COperationPool::SetAffinityMask(uint32_t mask) {
  TLockGuard guard(&lock_);
  affinityMask_ = mask;
  for (const auto& thread : threads_) platform::SetThreadAffinityMask(thread->Id(), mask);
}

void PostToPool(const std::weak_ptr<COperationPool>& pool,
                const std::shared_ptr<CHandleOperation>& operation) {
  if (auto strong = pool.lock())
    strong->Post(operation);
  else
    operation->Cancel(NET_ERROR(kNetErrorPoolStopped), true);
}

// COperationPool::Thread -------------------------------------------------------

std::shared_ptr<COperationPool::Thread> COperationPool::Thread::Create() {
  auto wake = platform::Event::Create(false, false);
  if (!wake) return nullptr;
  return std::shared_ptr<Thread>(new Thread(std::move(wake)));
}

COperationPool::Thread::Thread(std::unique_ptr<platform::Event> wake) : wake_(std::move(wake)) {
  operations_.reserve(kMaxOperations);
  handles_.reserve(platform::kMaximumWaitObjects);
  handles_.push_back(wake_.get());
}

COperationPool::Thread::~Thread() {
  Stop();
  CancelHeld();
}

bool COperationPool::Thread::Start() {
  stop_.store(0, std::memory_order_release);
  // The body holds the thread object for the whole loop.
  thread_ = platform::StartThread([self = shared_from_this()] { self->Loop(); });
  if (!thread_) return false;
  threadId_.store(thread_->Id(), std::memory_order_relaxed);
  return true;
}

bool COperationPool::Thread::Add(const std::shared_ptr<CHandleOperation>& operation) {
  {
    TLockGuard list(&listLock_);
    if (operations_.size() >= kMaxOperations) return false;
    // A canceller or waiter took this run before it got here: it ends the
    // run itself, and nothing is left to wait for.
    if (!operation->AttachTo(weak_from_this())) return true;
    operations_.push_back(operation);
    handles_.push_back(operation->GetHandle());
  }
  // The wait thread itself (a handler posting again) copies the list before
  // its next wait anyway: only another thread needs to wake it.
  if (t_waitThread != this) wake_->Set();
  return true;
}

bool COperationPool::Thread::Remove(CHandleOperation& operation) {
  std::shared_ptr<CHandleOperation> removed;  // released once the locks are left
  TLockGuard gate(&gateLock_);
  // The wait thread holds the wait lock across its wait: wake it, and once it
  // has left the wait it cannot begin another while the gate is held.
  if (!TCritSection::TryEnter(&waitLock_)) {
    wake_->Set();
    TCritSection::Enter(&waitLock_);
  }
  TCritSection::Leave(&waitLock_);
  TLockGuard list(&listLock_);
  auto found = std::find_if(operations_.begin(), operations_.end(),
                            [&operation](const auto& entry) { return entry.get() == &operation; });
  if (found == operations_.end()) return false;
  removed = TakeOut(static_cast<std::size_t>(found - operations_.begin()), true);
  return true;
}

void COperationPool::Thread::Stop() {
  if (!thread_) return;
  stop_.store(1, std::memory_order_release);
  wake_->Set();
  if (thread_->Id() != platform::CurrentThreadId()) {
    const uint32_t ended = platform::WaitForOne(*thread_, platform::kInfinite);
    TRM_ASSERT(ended == platform::kWaitObject0);
  }
  thread_.reset();
  threadId_.store(0, std::memory_order_relaxed);
}

void COperationPool::Thread::CancelHeld() {
  std::vector<std::shared_ptr<CHandleOperation>> held;
  {
    TLockGuard list(&listLock_);
    held.swap(operations_);
    handles_.resize(1);
    // Left on no thread and not taken: each cancellation takes its operation.
    for (const auto& operation : held) operation->Detach(false);
  }
  if (held.empty()) return;
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorComponentStopped);
  for (const auto& operation : held) operation->Cancel(error, true);
}

std::shared_ptr<CHandleOperation> COperationPool::Thread::TakeOut(std::size_t index, bool claim) {
  std::shared_ptr<CHandleOperation> operation = std::move(operations_[index]);
  operations_.erase(operations_.begin() + static_cast<std::ptrdiff_t>(index));
  handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(index + 1));
  operation->Detach(claim);
  return operation;
}

void COperationPool::Thread::Loop() {
  SetThreadDebugName("COperationPool::Thread", platform::CurrentThreadId());
  t_waitThread = this;
  std::array<platform::Handle*, platform::kMaximumWaitObjects> handles;
  while (!stop_.load(std::memory_order_acquire)) {
    TCritSection::Enter(&gateLock_);
    TCritSection::Enter(&waitLock_);
    TCritSection::Leave(&gateLock_);
    std::size_t count;
    {
      TLockGuard list(&listLock_);
      count = handles_.size();
      std::copy(handles_.begin(), handles_.end(), handles.begin());
    }
    const uint32_t index =
        platform::WaitForAny({handles.data(), count}, platform::kInfinite) - platform::kWaitObject0;
    TRM_ASSERT(index < count);
    std::shared_ptr<CHandleOperation> operation;
    if (index > 0 && index < count) {
      // Removals wait for the wait lock, and additions only append: entry
      // index - 1 is still the operation whose handle was signalled.
      TLockGuard list(&listLock_);
      operation = TakeOut(index - 1, true);
    }
    TCritSection::Leave(&waitLock_);
    if (!operation) continue;  // the wake event: the list changed
    t_completing = {operation.get(), operation->RunSequence()};
    operation->CompleteOk();
    t_completing = {};
  }
  t_waitThread = nullptr;
}

// CHandleOperation -------------------------------------------------------------

bool CHandleOperation::Wait(uint32_t timeout) {
  TRM_ASSERT(timeout == platform::kInfinite);
  const uint32_t run = RunSequence();
  const bool taken = TakeFromThread();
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
  if (TakeFromThread()) Complete(error);
}

void CHandleOperation::CompleteOuterOk() {
  if (auto outer = outer_.lock()) outer->CompleteOk();
}

void CHandleOperation::CompleteOuter(CNetworkErrorPtr error) {
  if (auto outer = outer_.lock()) outer->Complete(std::move(error));
}

bool CHandleOperation::TakeFromThread() {
  const uint32_t run = RunSequence();
  std::shared_ptr<COperationPool::Thread> thread;
  {
    std::lock_guard guard(postLock_);
    thread = thread_.lock();
    if (!thread) {
      if (takenRun_ == run) return false;
      takenRun_ = run;
      return true;
    }
  }
  return thread->Remove(*this);
}

bool CHandleOperation::AttachTo(std::weak_ptr<COperationPool::Thread> thread) {
  bool wasPosted;
  {
    std::lock_guard guard(postLock_);
    if (takenRun_ == RunSequence()) return false;
    wasPosted = !thread_.expired();
    thread_ = std::move(thread);
  }
  TRM_ASSERT(!wasPosted);  // posted to one thread at a time
  return true;
}

void CHandleOperation::Detach(bool claim) {
  std::lock_guard guard(postLock_);
  thread_.reset();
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
