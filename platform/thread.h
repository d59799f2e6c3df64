#pragma once
// Threads. A started thread is known by a shared ThreadHandle, a waitable
// object that becomes signalled once the thread's body has returned (and its
// captures are destroyed), like a Windows thread handle.
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

class ThreadHandle final : public Handle {
 public:
  // Joins a thread that has finished; lets a running one go on alone (it keeps
  // its own state alive and ends by itself).
  ~ThreadHandle() override;

  // The thread's system id (as CurrentThreadId returns on that thread).
  uint32_t Id() const { return id_; }

  struct State;  // shared by the handle and the running thread

 private:
  friend std::shared_ptr<ThreadHandle> StartThread(std::function<void()> body);
  ThreadHandle(int fd, pthread_t thread, uint32_t id, std::shared_ptr<State> state);

  const pthread_t thread_;
  const uint32_t id_;
  const std::shared_ptr<State> state_;
};

// Starts a thread running `body`, with the default stack. Null when the system
// refuses, with the last error set from its error.
std::shared_ptr<ThreadHandle> StartThread(std::function<void()> body);

// Restricts the thread of system id `threadId` to the processors whose bits
// are set in `mask` (bit 0: processor 0). False, with the last error set, when
// the system refuses (a mask of no usable processor among other reasons).
bool SetThreadAffinityMask(uint32_t threadId, uint32_t mask);

}  // namespace platform
