#pragma once
// Test doubles for the operation tests: a handler that records its calls, an
// operation whose start and cancel do what the test says, and a handle
// operation that waits on an event of its own.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Network/net_error.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"
#include "platform/debugger.h"
#include "platform/handle.h"

namespace optest {

// Polls `done` every millisecond for up to 30 s; true once it holds.
template <class Condition>
bool Eventually(Condition done) {
  for (int i = 0; i < 30'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The code of an error, -1 for none.
inline int32_t CodeOf(const CNetworkErrorPtr& error) { return error ? error->GetCode() : -1; }

class Recorder : public IOperationHandler {
 public:
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    {
      std::lock_guard guard(mutex_);
      lastError_ = operation->GetError();
      lastThread_ = platform::CurrentThreadId();
    }
    if (onInvoke) onInvoke(operation);
    calls.fetch_add(1);
  }
  int32_t LastCode() {
    std::lock_guard guard(mutex_);
    return CodeOf(lastError_);
  }
  CNetworkErrorPtr LastError() {
    std::lock_guard guard(mutex_);
    return lastError_;
  }
  uint32_t LastThread() {
    std::lock_guard guard(mutex_);
    return lastThread_;
  }

  std::function<void(const std::shared_ptr<IOperation>&)> onInvoke;  // set before use
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  CNetworkErrorPtr lastError_;
  uint32_t lastThread_ = 0;
};

// Starts with `onStart` (nothing by default) and, when cancelled, completes
// with the cancel error unless `completeOnCancel` is false.
class Probe : public IOperation {
 public:
  std::function<void(Probe&)> onStart;
  bool completeOnCancel = true;
  std::atomic<int> startings{0}, starts{0}, cancels{0};
  std::atomic<bool> lastWait{false};

 protected:
  void OnStarting() override { startings.fetch_add(1); }
  void DoStart() override {
    starts.fetch_add(1);
    if (onStart) onStart(*this);
  }
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    cancels.fetch_add(1);
    lastWait = wait;
    if (completeOnCancel) Complete(error);
  }
};

// Waits for its own auto-reset event. A cancellation takes it off its thread
// and completes it with the error, as a timer's does; with `signalOnCancel`,
// a cancellation that must wait instead signals the event and waits for the
// completion, as a system request that is cancelled and then ends does.
class EventOperation : public CHandleOperation {
 public:
  explicit EventOperation(std::weak_ptr<IOperation> outer = {}) : CHandleOperation(std::move(outer)) {}
  platform::Handle* GetHandle() override { return event.get(); }
  const std::unique_ptr<platform::Event> event = platform::Event::Create(false, false);
  bool signalOnCancel = false;

 protected:
  void DoStart() override {}
  void DoCancel(const CNetworkErrorPtr& error, bool wait) override {
    if (signalOnCancel && wait) {
      event->Set();
      Wait(platform::kInfinite);
    } else {
      CancelWait(error);
    }
  }
};

}  // namespace optest
