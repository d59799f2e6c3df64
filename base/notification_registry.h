#pragma once
// Process-wide notifications: subscribers register a callback with a context
// for the event codes (bits) of a mask; SendNotify delivers an event to every
// subscriber whose mask selects it and ORs their results. Every subscription
// also gets an idle tick (event 4) from a thread timer of the registering
// thread, so ticks arrive through that thread's message loop. Event 1 ends
// everything: after its delivery all timers stop and all subscriptions go.
// Changes take a lock, which is released while callbacks run, so a callback
// may register, unregister or send; a subscription's callback is never
// entered twice at once (its busy flag).
#include <atomic>
#include <cstdint>

#include "base/export.h"
#include "platform/window.h"

using NotifyProc = int32_t (*)(intptr_t context, uint32_t code, uint32_t param);

class TRM_EXPORT NotifyPinnaxEntry {
 public:
  virtual ~NotifyPinnaxEntry();
  // Restarts the idle tick: 0 gives 1000 ms, below 100 gives 100 ms.
  virtual void Start(uint32_t intervalMs);
  void Stop();

  NotifyProc callback = nullptr;
  intptr_t context = 0;
  std::atomic<uint32_t> mask{0};
  std::atomic<int32_t> busy{0};
  std::atomic<uint32_t> timerId{0};
};

class TRM_EXPORT NotifyEntryPinnaxFabric {
 public:
  virtual ~NotifyEntryPinnaxFabric() = default;
  virtual NotifyPinnaxEntry *CreateNotifyEntry();
};

// Both return 0. The same (callback, context) again replaces mask and interval.
TRM_EXPORT int32_t RegisterPinnaxNotify(NotifyProc callback, intptr_t context, uint32_t mask,
                                        uint32_t intervalMs);
TRM_EXPORT int32_t RegisterPinnaxNotifyInternal(NotifyEntryPinnaxFabric *factory,
                                                NotifyProc callback, intptr_t context,
                                                uint32_t mask, uint32_t intervalMs);
TRM_EXPORT void UnregisterNotify(NotifyProc callback, intptr_t context);
// The context of the first subscription of `callback` at or after `index`,
// which moves past it; at the end index becomes −1 and the result 0.
TRM_EXPORT intptr_t FindNotify(NotifyProc callback, int32_t *index);
TRM_EXPORT int32_t SendNotify(uint32_t code, uint32_t param);
// The timer procedure of the idle ticks.
TRM_EXPORT void NotifyIdlePinnaxTimerProc(platform::WindowHandle window, uint32_t message,
                                          uintptr_t timerId, uint32_t time);
