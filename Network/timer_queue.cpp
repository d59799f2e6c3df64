#include "Network/timer_queue.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/assertion.h"
#include "base/critsect.h"
#include "platform/clock.h"
#include "platform/handle.h"

struct CTimerQueue::State final : TThreadBody {
  void Run() override;
  void RequestStop(bool stop) override;

  struct Entry {
    uint32_t id;
    uint32_t due;       // tick of the next run
    uint32_t interval;  // ms
    std::shared_ptr<ITimerTask> task;
  };

  TCritSection lock;           // guards entries, nextId and lastTick
  std::vector<Entry> entries;  // in order of scheduling
  std::atomic<uint32_t> stopRequested{0};
  std::unique_ptr<platform::Event> wake;  // auto-reset: a new task or a stop
  uint32_t nextId = 0;
  uint32_t lastTick = 0;  // the tick of the thread's previous pass
};

namespace {

// The longest distance that still compares as ahead of the tick.
constexpr uint32_t kMaxIntervalMs = 0x7FFFFFFF;

// Milliseconds from `now` until `due`, not positive once it is due; right
// across the tick's wrap for distances below 2^31.
int32_t TimeUntil(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

}  // namespace

CTimerQueue::CTimerQueue() : CTimerQueue(std::make_shared<State>()) {}

CTimerQueue::CTimerQueue(std::shared_ptr<State> state)
    : TThreadBase(state), state_(std::move(state)) {
  state_->wake = platform::Event::Create(false, false);
  if (!state_->wake) throw std::runtime_error("CTimerQueue: the wake event cannot be created");
  state_->lastTick = platform::Clock().Tick32();
  Start();
}

CTimerQueue::~CTimerQueue() { Stop(platform::kInfinite); }

void CTimerQueue::Schedule(std::shared_ptr<ITimerTask> task, uint32_t intervalMs) {
  TRM_ASSERT(task != nullptr);
  if (!task) return;
  const uint32_t interval = std::min(intervalMs, kMaxIntervalMs);
  {
    TLockGuard guard(&state_->lock);
    const uint32_t due = platform::Clock().Tick32() + interval;
    state_->entries.push_back(State::Entry{state_->nextId++, due, interval, std::move(task)});
  }
  state_->wake->Set();
}

void CTimerQueue::State::RequestStop(bool stop) {
  stopRequested.exchange(stop ? 1 : 0);
  if (stop) wake->Set();
}

void CTimerQueue::State::Run() {
  // The thread holds this state: a task may destroy the queue meanwhile.
  while (!stopRequested.load()) {
    const uint32_t now = platform::Clock().Tick32();
    Entry next{};
    {
      TLockGuard guard(&lock);
      const bool wentBack = lastTick > now;
      lastTick = now;
      if (wentBack) {
        // Every task is due now; the next pass runs them in list order.
        for (Entry& entry : entries) entry.due = now;
        continue;
      }
      // The soonest due time; the first in list order wins a tie.
      const auto sooner = [now](const Entry& a, const Entry& b) {
        return TimeUntil(a.due, now) < TimeUntil(b.due, now);
      };
      const auto soonest = std::min_element(entries.begin(), entries.end(), sooner);
      if (soonest != entries.end()) next = *soonest;
    }

    if (!next.task) {
      platform::WaitForOne(*wake, platform::kInfinite);
      continue;
    }
    // A real-time wait for the ticks left: the tick is read afresh when it
    // ends, so a clock that runs otherwise (a test's) never makes it spin.
    if (const int32_t wait = TimeUntil(next.due, now); wait > 0) {
      platform::WaitForOne(*wake, static_cast<uint32_t>(wait));
      continue;
    }

    next.task->Run();
    TLockGuard guard(&lock);
    const uint32_t after = platform::Clock().Tick32();
    const auto ran = std::find_if(entries.begin(), entries.end(),
                                  [&next](const Entry& e) { return e.id == next.id; });
    if (ran != entries.end()) ran->due = after + ran->interval;
  }
}
