#pragma once
// A process-wide callback that hosts and tests may replace from any thread.
// Get copies it under a lock, so the caller runs it without holding the lock
// (a callback may then replace itself or call back in).
#include <mutex>
#include <utility>

#include "base/export.h"

namespace platform TRM_EXPORT {

template <class Function>
class HookSlot {
 public:
  // The callback in force; empty when none was installed.
  Function Get() {
    std::lock_guard lock(mutex_);
    return function_;
  }
  // Installs `function` and returns the previous one.
  Function Set(Function function) {
    std::lock_guard lock(mutex_);
    return std::exchange(function_, std::move(function));
  }

 private:
  std::mutex mutex_;
  Function function_;
};

}  // namespace platform
