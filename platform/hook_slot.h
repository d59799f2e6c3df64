#pragma once
// A process-wide callback that hosts and tests may replace from any thread.
// Get copies it under a lock, so the caller runs it without holding the lock
// (a callback may then replace itself or call back in).
//
// A slot at namespace scope is initialized before any code runs (constant
// initialization: no constructor of its own), so that a callback installed
// by another file's start-up, such as the library's load, is never reset by
// the slot's own initialization coming later.
#include <mutex>
#include <optional>
#include <utility>

#include "base/export.h"

namespace platform TRM_EXPORT {

template <class Function>
class HookSlot {
 public:
  // The callback in force; empty when none was installed.
  Function Get() {
    std::lock_guard lock(mutex_);
    return function_ ? *function_ : Function();
  }
  // Installs `function` and returns the previous one.
  Function Set(Function function) {
    std::lock_guard lock(mutex_);
    Function previous = function_ ? std::move(*function_) : Function();
    function_ = std::move(function);
    return previous;
  }

 private:
  std::mutex mutex_;
  std::optional<Function> function_;  // std::function has no constexpr constructor
};

}  // namespace platform
