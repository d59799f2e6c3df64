#pragma once
// An object-owned thread. The derived class gives the thread's body (a
// TThreadBody: what the thread runs and how to ask it to stop); Start and
// Stop drive it. Every public call takes the object's lock, and Stop keeps it
// for its whole wait.
//
// A thread cannot be killed safely here: when Stop's time-out passes, the
// thread is reported on stderr and left to end by itself. The thread holds
// its body for as long as it runs, so the owner may be freed right after: a
// body keeps everything its Run uses itself (or holds it), never a pointer to
// the owner.
#include <cstdint>
#include <memory>

#include "base/critsect.h"
#include "base/export.h"
#include "platform/thread.h"

class TRM_EXPORT TThreadBody {
 public:
  virtual ~TThreadBody() = default;
  // The thread's work, run once per Start on the new thread.
  virtual void Run() = 0;
  // Records the request (sets or clears the stop flag that Run reads) and,
  // when `stop`, wakes the thread. Called with the owner's lock held: short,
  // no blocking.
  virtual void RequestStop(bool stop) = 0;
};

class TRM_EXPORT TThreadBase {
 public:
  // No thread is started. `body` is never null.
  explicit TThreadBase(std::shared_ptr<TThreadBody> body);
  // Requires that no thread runs (reported on stderr otherwise); never waits
  // for or stops the thread. A derived class calls Stop in its own destructor.
  virtual ~TThreadBase();
  TThreadBase(const TThreadBase&) = delete;
  TThreadBase& operator=(const TThreadBase&) = delete;

  // True when a thread is held and has not ended; false after Run returned,
  // even before Stop.
  bool IsRunning();
  // Nothing while running. Otherwise RequestStop(false), then a new thread
  // running the body. When the system refuses the thread, the object stays idle.
  void Start();
  // Nothing without a thread. Otherwise RequestStop(true); unless called from
  // the thread itself, waits up to `timeoutMs` (platform::kInfinite: no limit)
  // for it to end and reports one that does not; then lets the thread go.
  void Stop(uint32_t timeoutMs);

 protected:
  // The id of the held thread, 0 when none.
  uint32_t ThreadId();

 private:
  const std::shared_ptr<TThreadBody> body_;
  std::shared_ptr<platform::ThreadHandle> thread_;
  uint32_t threadId_ = 0;
  TCritSection lock_;
};
