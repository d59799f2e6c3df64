#include "base/thread_base.h"

#include <cstdio>
#include <utility>

#include "platform/debugger.h"
#include "platform/handle.h"

TThreadBase::TThreadBase(std::shared_ptr<TThreadBody> body) : body_(std::move(body)) {}

TThreadBase::~TThreadBase() {
  TLockGuard guard(&lock_);
  if (IsRunning()) {
    std::fprintf(stderr, "TThreadBase: destroyed while its thread %u still runs\n",
                 threadId_);
    platform::BreakIntoDebugger();
  }
}

bool TThreadBase::IsRunning() {
  TLockGuard guard(&lock_);
  return thread_ && platform::WaitForOne(*thread_, 0) == platform::kWaitTimeout;
}

void TThreadBase::Start() {
  TLockGuard guard(&lock_);
  if (IsRunning()) return;
  // A thread that ended by itself is released first.
  thread_.reset();
  threadId_ = 0;
  body_->RequestStop(false);
  // The thread holds the body, never this object: it may outlive the object.
  thread_ = platform::StartThread([body = body_] { body->Run(); });
  if (thread_) threadId_ = thread_->Id();
}

void TThreadBase::Stop(uint32_t timeoutMs) {
  TLockGuard guard(&lock_);
  if (!thread_) return;
  body_->RequestStop(true);
  if (threadId_ != platform::CurrentThreadId() &&
      platform::WaitForOne(*thread_, timeoutMs) != platform::kWaitObject0) {
    // It cannot be killed safely: it goes on alone, holding its body.
    std::fprintf(stderr, "TThreadBase: thread %u did not stop within %u ms; left to end alone\n",
                 threadId_, timeoutMs);
  }
  thread_.reset();
  threadId_ = 0;
}

uint32_t TThreadBase::ThreadId() {
  TLockGuard guard(&lock_);
  return threadId_;
}
