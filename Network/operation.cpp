#include "Network/operation.h"

#include <algorithm>
#include <utility>

#include "base/assertion.h"
#include "base/strprintf.h"

namespace {

std::atomic<uint32_t> g_operationSequence{0};

}  // namespace

uint32_t NextOperationSequence() {
  uint32_t current = g_operationSequence.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = current + 16;
    if (next == 0) next = 16;  // 0 means "never started"
  } while (!g_operationSequence.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// IOperation -----------------------------------------------------------------

uint32_t IOperation::Start(bool allowRestart) {
  const uint32_t sequence = NextOperationSequence();
  uint32_t current = state_.load(std::memory_order_acquire);
  for (;;) {
    if (!allowRestart) {
      TRM_ASSERT(!(current & kStarted));
      if (current & kCancelRequested) return 0;
      TRM_ASSERT(!(current & kCompleted));
    } else {
      TRM_ASSERT(!((current & kStarted) && !(current & kCompleted)));
    }
    // The error is cleared together with the installation of the new run,
    // so that a completion racing this start never has its error wiped.
    CNetworkErrorPtr previous;
    std::lock_guard guard(fieldsLock_);
    if (state_.compare_exchange_weak(current, sequence | kStarted, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      previous = std::exchange(error_, nullptr);
      break;
    }
  }
  const std::shared_ptr<IOperation> self = weak_from_this().lock();
  TRM_ASSERT(self != nullptr);  // created with std::make_shared
  OnStarting();
  if (auto container = Parent().lock()) container->Add(self);
  DoStart();
  return sequence;
}

void IOperation::Cancel(const CNetworkErrorPtr& error, bool wait) {
  const uint32_t previous = state_.fetch_or(kCancelRequested, std::memory_order_acq_rel);
  if (previous & kCompleted) {
    if (wait) WaitLeftovers(error);
    return;
  }
  if (previous & kStarted)
    DoCancel(error, wait);
  else
    Complete(error);
}

bool IOperation::Complete(CNetworkErrorPtr error) {
  {
    // The error is stored before anyone can install a new run, so it always
    // belongs to the run that this call completes.
    std::lock_guard guard(fieldsLock_);
    if (state_.fetch_or(kCompleted, std::memory_order_acq_rel) & kCompleted) return false;
    error_.swap(error);
  }
  error.reset();  // the previous error, released outside the lock
  Finish();
  return true;
}

bool IOperation::CompleteOk() {
  if (state_.fetch_or(kCompleted, std::memory_order_acq_rel) & kCompleted) return false;
  Finish();
  return true;
}

void IOperation::Finish() {
  const uint32_t word = State();
  TRM_ASSERT(word & (kStarted | kCancelRequested));
  TRM_ASSERT(!(word & kFinished));
  const std::shared_ptr<IOperation> self = weak_from_this().lock();
  TRM_ASSERT(self != nullptr);  // never completed while being destroyed
  if (auto container = Parent().lock()) container->Remove(this);
  const uint32_t sequence = RunSequence();
  OnFinished();
  // A handler that restarted the operation has installed a new run, whose
  // Finished bit stays clear.
  uint32_t current = State();
  while ((current & kSequenceMask) == sequence && !(current & kFinished) &&
         !state_.compare_exchange_weak(current, current | kFinished, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
  }
  state_.notify_all();  // cheap when nobody waits
}

void IOperation::WaitRunFinished(uint32_t sequence) const {
  for (uint32_t word = State(); !RunFinished(word, sequence); word = State())
    state_.wait(word, std::memory_order_acquire);
}

void IOperation::OnFinished() {
  if (auto handler = GetHandler()) handler->Invoke(shared_from_this());
}

void IOperation::SetHandler(std::shared_ptr<IOperationHandler> handler) {
  {
    std::lock_guard guard(fieldsLock_);
    handler_.swap(handler);
  }
}

std::shared_ptr<IOperationHandler> IOperation::GetHandler() const {
  std::lock_guard guard(fieldsLock_);
  return handler_;
}

void IOperation::SetContext(std::shared_ptr<void> context) {
  {
    std::lock_guard guard(fieldsLock_);
    context_.swap(context);
  }
}

std::shared_ptr<void> IOperation::GetContext() const {
  std::lock_guard guard(fieldsLock_);
  return context_;
}

void IOperation::SetParent(std::weak_ptr<COperationContainer> parent) {
  {
    std::lock_guard guard(fieldsLock_);
    parent_.swap(parent);
  }
}

void IOperation::SetWaitPool(std::weak_ptr<COperationPool> pool) {
  {
    std::lock_guard guard(fieldsLock_);
    waitPool_.swap(pool);
  }
}

std::weak_ptr<COperationPool> IOperation::GetWaitPool() const {
  std::lock_guard guard(fieldsLock_);
  return waitPool_;
}

std::weak_ptr<COperationContainer> IOperation::Parent() const {
  std::lock_guard guard(fieldsLock_);
  return parent_;
}

CNetworkErrorPtr IOperation::GetError() const {
  std::lock_guard guard(fieldsLock_);
  return error_;
}

void IOperation::SetError(CNetworkErrorPtr error) {
  {
    std::lock_guard guard(fieldsLock_);
    error_.swap(error);
  }
}

std::string IOperation::Dump(const std::string& prefix) const {
  std::string text = prefix + StrPrintf("Ptr='%08llX' ", static_cast<unsigned long long>(
                                                             reinterpret_cast<uintptr_t>(this)));
  if (auto error = GetError()) text += error->Describe();
  return text + "\n";
}

void CancelOperation(const CNetworkErrorPtr& error, bool wait,
                     const std::shared_ptr<IOperation>& operation) {
  if (operation) operation->Cancel(error, wait);
}

// COperationContainer ----------------------------------------------------------

COperationContainer::~COperationContainer() {
  CancelAll(NET_ERROR(kNetErrorComponentStopped), true);
}

void COperationContainer::Add(std::shared_ptr<IOperation> operation) {
  TLockGuard guard(&lock_);
  operations_.push_back(std::move(operation));
}

void COperationContainer::Remove(const IOperation* operation) {
  std::shared_ptr<IOperation> removed;  // released outside the lock
  TLockGuard guard(&lock_);
  auto found = std::find_if(operations_.begin(), operations_.end(),
                            [operation](const auto& entry) { return entry.get() == operation; });
  if (found == operations_.end()) return;
  removed = std::move(*found);
  *found = std::move(operations_.back());
  operations_.pop_back();
}

std::size_t COperationContainer::Count() {
  TLockGuard guard(&lock_);
  return operations_.size();
}

std::shared_ptr<IOperation> COperationContainer::First() {
  TLockGuard guard(&lock_);
  return operations_.empty() ? nullptr : operations_.front();
}

void COperationContainer::ForEachEntry(Visit visit, void* target) {
  std::array<std::shared_ptr<IOperation>, kStackEntries> onStack;
  std::vector<std::shared_ptr<IOperation>> onHeap;
  std::size_t count;
  {
    TLockGuard guard(&lock_);
    count = operations_.size();
    if (count <= kStackEntries)
      std::copy(operations_.begin(), operations_.end(), onStack.begin());
    else
      onHeap = operations_;
  }
  const std::shared_ptr<IOperation>* entries = count <= kStackEntries ? onStack.data() : onHeap.data();
  for (std::size_t i = 0; i < count; ++i) visit(entries[i], target);
}

void COperationContainer::CancelAll(const CNetworkErrorPtr& error, bool wait) {
  ForEach([&](const std::shared_ptr<IOperation>& operation) { CancelOperation(error, wait, operation); });
}
