#pragma once
// For the fuzz targets of the network library: one operation pool for the
// process, and a signal that a completion or a lost connection raises and a
// target waits for with a time limit (a run that neither completes nor
// fails in time is a hang).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Network/message_sender.h"
#include "Network/operation.h"
#include "Network/operation_pool.h"

namespace fuzz {

inline const std::shared_ptr<COperationPool>& Pool() {
  static const auto pool = std::make_shared<COperationPool>();
  return pool;
}

constexpr auto kHangLimit = std::chrono::seconds(10);

class Signal final : public IOperationHandler, public IConnectionLossHandler {
 public:
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    std::lock_guard guard(mutex_);
    ++completions_;
    error_ = operation->GetError();
    changed_.notify_all();
  }
  void Invoke(const std::shared_ptr<CConnection>&) override {
    std::lock_guard guard(mutex_);
    lost_ = true;
    changed_.notify_all();
  }
  // Waits until `count` completions in all or a loss; false after the limit.
  bool Await(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return completions_ >= count || lost_; });
  }
  int Completions() {
    std::lock_guard guard(mutex_);
    return completions_;
  }
  bool Lost() {
    std::lock_guard guard(mutex_);
    return lost_;
  }
  CNetworkErrorPtr LastError() {
    std::lock_guard guard(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int completions_ = 0;
  bool lost_ = false;
  CNetworkErrorPtr error_;
};

}  // namespace fuzz
