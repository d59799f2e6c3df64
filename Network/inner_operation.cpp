#include "Network/inner_operation.h"

#include <mutex>

#include "base/assertion.h"

COperationWithInner::~COperationWithInner() {
  CancelOperation(NET_ERROR(kNetErrorComponentStopped), true, inner_);
}

void COperationWithInner::StartInner(const std::weak_ptr<COperationPool>& pool) {
  std::shared_ptr<CHandleOperation> inner = Inner();
  if (!inner) {
    inner = CreateInner();
    std::lock_guard guard(innerLock_);
    inner_ = inner;
  }
  const uint32_t run = inner->Run();
  if (!inner->IsRunFinished(run)) PostToPool(pool, inner);
}

void COperationWithInner::DoStart() {
  const std::shared_ptr<CHandleOperation> inner = Inner();
  TRM_ASSERT(inner != nullptr);
  if (inner) inner->Start(false);
}

void COperationWithInner::DoCancel(const CNetworkErrorPtr& error, bool wait) {
  const std::shared_ptr<CHandleOperation> inner = Inner();
  // An inner operation not started yet is left alone: cancelling it now
  // could meet the start of its run, which would clear the error. One that
  // has completed and not finished yet still completes this one, with its
  // own result.
  if (!inner || !inner->IsStarted() || inner->IsFinished())
    Complete(error);
  else
    inner->Cancel(error, wait);  // which decides, atomically, against its completion
}

std::shared_ptr<CHandleOperation> COperationWithInner::Inner() const {
  std::lock_guard guard(innerLock_);
  return inner_;
}
