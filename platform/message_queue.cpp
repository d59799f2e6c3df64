#include "platform/message_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/debugger.h"
#include "platform/text.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Queue;

struct SentMessage {
  Message message;
  std::shared_ptr<Queue> sender;
  bool done = false;  // guarded by the sender's mutex
  intptr_t result = 0;
};

struct Timer {
  WindowHandle window = 0;
  uintptr_t id = 0;
  uint32_t interval = 0;
  SteadyClock::time_point due;
  TimerProcedure procedure;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Message> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int32_t quitCode = 0;
  bool dead = false;
};

struct Registry {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<Queue>> queues;
  std::map<std::string, uint32_t> registered;
  uint32_t nextRegistered = 0xC000;
  uintptr_t nextThreadTimer = 0x7F00;
};

Registry &Queues() {
  static Registry registry;
  return registry;
}

void Complete(const std::shared_ptr<SentMessage> &sent, intptr_t result) {
  std::lock_guard lock(sent->sender->mutex);
  sent->result = result;
  sent->done = true;
  sent->sender->wake.notify_all();
}

// The calling thread's queue; when the thread ends, what was sent to it is
// answered with 0 and the queue leaves the registry.
struct QueueHolder {
  uint32_t id = CurrentThreadId();
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  QueueHolder() {
    std::lock_guard lock(Queues().mutex);
    Queues().queues[id] = queue;
  }
  ~QueueHolder() {
    {
      std::lock_guard lock(Queues().mutex);
      Queues().queues.erase(id);
    }
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard lock(queue->mutex);
      queue->dead = true;
      pending.swap(queue->sent);
    }
    for (auto &sent : pending) Complete(sent, 0);
  }
};

QueueHolder &Own() {
  thread_local QueueHolder holder;
  return holder;
}

std::shared_ptr<Queue> QueueOf(uint32_t threadId) {
  if (threadId == 0) return nullptr;
  if (threadId == Own().id) return Own().queue;
  std::lock_guard lock(Queues().mutex);
  auto it = Queues().queues.find(threadId);
  return it == Queues().queues.end() ? nullptr : it->second;
}

// Runs what other threads sent to this one; `lock` holds the own queue's mutex.
void RunSent(std::unique_lock<std::mutex> &lock, Queue &queue) {
  while (!queue.sent.empty()) {
    auto sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    const Message &m = sent->message;
    Complete(sent, CallWindowProcedure(m.window, m.message, m.wParam, m.lParam));
    lock.lock();
  }
}

uint32_t Tick() { return Clock().Tick32(); }

}  // namespace

namespace detail {
void EnsureQueue() { Own(); }

void DropWindowTimers(uint32_t threadId, WindowHandle window) {
  if (auto queue = QueueOf(threadId)) {
    std::lock_guard lock(queue->mutex);
    std::erase_if(queue->timers, [&](const Timer &t) { return t.window == window; });
  }
}
}  // namespace detail

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard lock(queue->mutex);
  if (queue->dead) return false;
  queue->posted.push_back(Message{0, message, wParam, lParam, 0});
  queue->wake.notify_all();
  return true;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const uint32_t threadId = window == 0 ? CurrentThreadId() : GetWindowThreadId(window);
  auto queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard lock(queue->mutex);
  if (queue->dead) return false;
  queue->posted.push_back(Message{window, message, wParam, lParam, 0});
  queue->wake.notify_all();
  return true;
}

void PostQuitMessage(int32_t exitCode) {
  Queue &queue = *Own().queue;
  std::lock_guard lock(queue.mutex);
  queue.quit = true;
  queue.quitCode = exitCode;
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const uint32_t threadId = GetWindowThreadId(window);
  if (threadId == 0) return 0;
  if (threadId == CurrentThreadId()) return CallWindowProcedure(window, message, wParam, lParam);
  auto target = QueueOf(threadId);
  if (!target) return 0;
  auto sent = std::make_shared<SentMessage>();
  sent->message = Message{window, message, wParam, lParam, 0};
  sent->sender = Own().queue;
  {
    std::lock_guard lock(target->mutex);
    if (target->dead) return 0;
    target->sent.push_back(sent);
    target->wake.notify_all();
  }
  Queue &own = *Own().queue;
  std::unique_lock lock(own.mutex);
  while (!sent->done) {
    RunSent(lock, own);
    if (!sent->done) own.wake.wait(lock, [&] { return sent->done || !own.sent.empty(); });
  }
  return sent->result;
}

bool PeekMessage(Message &message, bool remove) {
  Queue &queue = *Own().queue;
  std::unique_lock lock(queue.mutex);
  RunSent(lock, queue);
  if (!queue.posted.empty()) {
    message = queue.posted.front();
    if (remove) queue.posted.pop_front();
    message.time = Tick();
    return true;
  }
  if (queue.quit) {
    message = Message{0, kWmQuit, static_cast<uintptr_t>(queue.quitCode), 0, Tick()};
    if (remove) queue.quit = false;
    return true;
  }
  const auto now = SteadyClock::now();
  Timer *due = nullptr;
  for (Timer &timer : queue.timers)
    if (timer.due <= now && (due == nullptr || timer.due < due->due)) due = &timer;
  if (due == nullptr) return false;
  message = Message{due->window, kWmTimer, due->id, 0, Tick()};
  if (remove) due->due = now + std::chrono::milliseconds(due->interval);
  return true;
}

bool GetMessage(Message &message) {
  Queue &queue = *Own().queue;
  while (!PeekMessage(message)) {
    std::unique_lock lock(queue.mutex);
    auto ready = [&] { return !queue.sent.empty() || !queue.posted.empty() || queue.quit; };
    std::optional<SteadyClock::time_point> next;
    for (const Timer &timer : queue.timers)
      if (!next || timer.due < *next) next = timer.due;
    if (next)
      queue.wake.wait_until(lock, *next, ready);
    else
      queue.wake.wait(lock, ready);
  }
  return message.message != kWmQuit;
}

bool TranslateMessage(const Message &) { return false; }

intptr_t DispatchMessage(const Message &message) {
  if (message.message == kWmTimer) {
    TimerProcedure procedure;
    {
      Queue &queue = *Own().queue;
      std::lock_guard lock(queue.mutex);
      for (const Timer &timer : queue.timers)
        if (timer.window == message.window && timer.id == message.wParam)
          procedure = timer.procedure;
    }
    if (procedure) {
      procedure(message.window, kWmTimer, message.wParam, message.time);
      return 0;
    }
  }
  if (message.window == 0) return 0;
  return CallWindowProcedure(message.window, message.message, message.wParam, message.lParam);
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs,
                   TimerProcedure procedure) {
  if (window != 0 && GetWindowThreadId(window) != CurrentThreadId()) return 0;
  if (window == 0) {
    std::lock_guard lock(Queues().mutex);
    id = Queues().nextThreadTimer++;
  }
  Queue &queue = *Own().queue;
  std::lock_guard lock(queue.mutex);
  std::erase_if(queue.timers, [&](const Timer &t) { return t.window == window && t.id == id; });
  queue.timers.push_back(Timer{window, id, intervalMs,
                               SteadyClock::now() + std::chrono::milliseconds(intervalMs),
                               std::move(procedure)});
  queue.wake.notify_all();
  return id;
}

namespace {
// Runs f(timers, index) under the lock of the queue that holds the timer: the
// window's thread's, or for a thread timer (whose id is unique in the process)
// whichever queue has it. f(nullptr, 0) when there is none.
template <class F>
auto WithTimer(WindowHandle window, uintptr_t id, F f) {
  std::vector<std::shared_ptr<Queue>> candidates;
  if (window != 0) {
    if (auto queue = QueueOf(GetWindowThreadId(window))) candidates.push_back(queue);
  } else {
    std::lock_guard lock(Queues().mutex);
    for (auto &[threadId, queue] : Queues().queues) candidates.push_back(queue);
  }
  for (auto &queue : candidates) {
    std::lock_guard lock(queue->mutex);
    for (size_t i = 0; i < queue->timers.size(); ++i)
      if (queue->timers[i].window == window && queue->timers[i].id == id)
        return f(&queue->timers, i);
  }
  return f(nullptr, 0);
}
}  // namespace

bool KillTimer(WindowHandle window, uintptr_t id) {
  return WithTimer(window, id, [](std::vector<Timer> *timers, size_t i) {
    if (timers == nullptr) return false;
    timers->erase(timers->begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  });
}

uint32_t TimerInterval(WindowHandle window, uintptr_t id) {
  return WithTimer(window, id, [](std::vector<Timer> *timers, size_t i) {
    return timers == nullptr ? 0u : (*timers)[i].interval;
  });
}

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  const std::string key = LowerW1252(name);
  std::lock_guard lock(Queues().mutex);
  auto [it, added] = Queues().registered.try_emplace(key, Queues().nextRegistered);
  if (added) ++Queues().nextRegistered;
  return it->second;
}

}  // namespace platform
