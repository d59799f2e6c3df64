#include "Network/operation_waiter.h"

#include <mutex>

#include "Network/operation_pool.h"
#include "base/assertion.h"
#include "platform/errors.h"

// CEventHandler ----------------------------------------------------------------

CEventHandler::CEventHandler()
    : event_(platform::Event::Create(false, false)),
      createError_(event_ ? 0 : platform::LastError()) {}

void CEventHandler::Invoke(const std::shared_ptr<IOperation>& operation) {
  std::shared_ptr<COperationWaiter> waiter;
  {
    std::lock_guard guard(waiterLock_);
    waiter = waiter_.lock();
  }
  if (waiter) waiter->CompleteLike(*operation);
  waiter.reset();  // the woken caller may count its references
  if (event_) COperationPool::SignalWaiter(*event_);
}

void CEventHandler::Serve(const std::shared_ptr<COperationWaiter>& waiter) {
  std::lock_guard guard(waiterLock_);
  if (waiter_.expired()) waiter_ = waiter;
}

// COperationWaiter -------------------------------------------------------------

COperationWaiter::~COperationWaiter() {
  if (watched_) watched_->SetHandler(nullptr);
}

void COperationWaiter::Attach(std::shared_ptr<IOperation> operation) {
  TRM_ASSERT(watched_ == nullptr);
  watched_ = std::move(operation);
  TRM_ASSERT(watched_->GetHandler() == nullptr);
  eventHandler_ = std::make_shared<CEventHandler>();
  watched_->SetHandler(eventHandler_);
}

platform::Handle* COperationWaiter::GetHandle() const {
  return eventHandler_ ? eventHandler_->event_.get() : nullptr;
}

bool COperationWaiter::Wait(uint32_t timeoutMs) {
  TRM_ASSERT(eventHandler_ != nullptr);
  platform::Event* event = eventHandler_->event_.get();
  if (!event) {
    // Nothing to wait on: stop the operation rather than block for ever.
    CancelOperation(NET_WINAPI_ERROR(kNetErrorGeneric, eventHandler_->createError_), true, watched_);
    return false;
  }
  // Waiting in the watched operation's pool lets its completion run here.
  const std::shared_ptr<COperationPool> pool = watched_->GetWaitPool().lock();
  if ((pool ? pool->Wait(*event, timeoutMs) : platform::WaitForOne(*event, timeoutMs)) == platform::kWaitObject0) {
    eventClear_ = true;  // the wait took the one signal
    return true;
  }
  TRM_ASSERT(timeoutMs != platform::kInfinite);  // an unlimited wait that failed
  CancelOperation(NET_ERROR(kNetErrorCancelled), true, watched_);
  return false;
}

void COperationWaiter::DoStart() {
  TRM_ASSERT(watched_ != nullptr);
  // A signal of an earlier run that no wait took would end this run's wait.
  if (eventHandler_->event_ && !eventClear_) eventHandler_->event_->Reset();
  eventClear_ = false;
  eventHandler_->Serve(std::static_pointer_cast<COperationWaiter>(shared_from_this()));
  watched_->Run();
}

void COperationWaiter::DoCancel(const CNetworkErrorPtr& error, bool wait) {
  CancelOperation(error, wait, watched_);
}

bool RunOperationAndWait(uint32_t timeoutMs, const std::shared_ptr<IOperation>& operation) {
  auto waiter = std::make_shared<COperationWaiter>(operation);
  waiter->Run();
  return waiter->Wait(timeoutMs);
}
