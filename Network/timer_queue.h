#pragma once
// Periodic tasks run one after the other on a thread of the queue's own.
// Each task runs every interval milliseconds of the 32-bit tick, counted from
// the end of its previous run (a slow run is not caught up); tasks are never
// removed and stop with the queue. Due times are compared by their signed
// distance to the current tick, so the counter's wrap every 49.7 days neither
// runs a task early nor makes the thread loop; when the tick goes back (that
// wrap, or a clock set back) every task runs at once and is rescheduled from
// the new tick.
#include <cstdint>
#include <memory>

#include "base/export.h"
#include "base/thread_base.h"

class TRM_EXPORT ITimerTask {
 public:
  virtual ~ITimerTask() = default;
  // The periodic work, on the queue's thread, without the queue's lock: it may
  // call Schedule.
  virtual void Run() = 0;
};

class TRM_EXPORT CTimerQueue final : public TThreadBase {
 public:
  // Starts the thread. Throws std::runtime_error when the system refuses the
  // wake event.
  CTimerQueue();
  // Stops the thread without a time limit; a task that is running finishes
  // first. Safe from a task of this queue (the thread then ends by itself
  // once that run is over).
  ~CTimerQueue() override;

  // Runs `task` (never null) every `intervalMs` ms from now on, the first
  // time one interval from now. Intervals above 2^31 - 1 ms (24.8 days) are
  // taken as that.
  void Schedule(std::shared_ptr<ITimerTask> task, uint32_t intervalMs);

 private:
  // Everything the thread uses, and its body; the thread holds it too, so
  // that a queue destroyed by one of its own tasks is not freed under the
  // running loop.
  struct State;
  explicit CTimerQueue(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};
