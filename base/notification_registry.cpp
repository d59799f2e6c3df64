#include "base/notification_registry.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/message_queue.h"

namespace {

using EntryRef = std::shared_ptr<NotifyPinnaxEntry>;

struct Registry {
  std::mutex mutex;
  std::vector<EntryRef> entries;
};

Registry &Notifications() {
  static Registry registry;
  return registry;
}

// The entry at `index`, held so that it outlives its removal; null at the end.
EntryRef EntryAt(size_t index) {
  Registry &r = Notifications();
  std::lock_guard lock(r.mutex);
  return index < r.entries.size() ? r.entries[index] : nullptr;
}

// Runs the entry's callback unless it is running already.
bool RunOnce(NotifyPinnaxEntry &entry, uint32_t code, uint32_t param, int32_t &total) {
  int32_t idle = 0;
  if (!entry.busy.compare_exchange_strong(idle, 1)) return false;
  total |= entry.callback(entry.context, code, param);
  entry.busy.store(0);
  return true;
}

}  // namespace

NotifyPinnaxEntry::~NotifyPinnaxEntry() { Stop(); }

void NotifyPinnaxEntry::Start(uint32_t intervalMs) {
  Stop();
  if (intervalMs == 0) intervalMs = 1000;
  if (intervalMs < 100) intervalMs = 100;
  timerId = static_cast<uint32_t>(platform::SetTimer(0, 0, intervalMs, NotifyIdlePinnaxTimerProc));
}

void NotifyPinnaxEntry::Stop() {
  if (const uint32_t id = timerId.exchange(0)) platform::KillTimer(0, id);
}

NotifyPinnaxEntry *NotifyEntryPinnaxFabric::CreateNotifyEntry() { return new NotifyPinnaxEntry; }

int32_t RegisterPinnaxNotify(NotifyProc callback, intptr_t context, uint32_t mask,
                             uint32_t intervalMs) {
  NotifyEntryPinnaxFabric factory;
  return RegisterPinnaxNotifyInternal(&factory, callback, context, mask, intervalMs);
}

int32_t RegisterPinnaxNotifyInternal(NotifyEntryPinnaxFabric *factory, NotifyProc callback,
                                     intptr_t context, uint32_t mask, uint32_t intervalMs) {
  Registry &r = Notifications();
  EntryRef entry;
  {
    std::lock_guard lock(r.mutex);
    for (const EntryRef &e : r.entries)
      if (e->callback == callback && e->context == context) entry = e;
    if (!entry) {
      entry.reset(factory->CreateNotifyEntry());
      entry->callback = callback;
      entry->context = context;
      r.entries.push_back(entry);
    }
    entry->mask = mask;
    entry->busy.store(0);
  }
  entry->Start(intervalMs);
  return 0;
}

void UnregisterNotify(NotifyProc callback, intptr_t context) {
  Registry &r = Notifications();
  EntryRef removed;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
      if ((*it)->callback == callback && (*it)->context == context) {
        removed = *it;
        r.entries.erase(it);
        break;
      }
  }
  if (removed) removed->Stop();
}

intptr_t FindNotify(NotifyProc callback, int32_t *index) {
  Registry &r = Notifications();
  std::lock_guard lock(r.mutex);
  if (*index >= 0)
    for (size_t i = static_cast<size_t>(*index); i < r.entries.size(); ++i)
      if (r.entries[i]->callback == callback) {
        *index = static_cast<int32_t>(i + 1);
        return r.entries[i]->context;
      }
  *index = -1;
  return 0;
}

int32_t SendNotify(uint32_t code, uint32_t param) {
  int32_t total = 0;
  for (size_t i = 0;; ++i) {
    EntryRef entry = EntryAt(i);
    if (!entry) break;
    if (entry->mask & code) RunOnce(*entry, code, param, total);
  }
  if (code == 1) {
    std::vector<EntryRef> ended;
    {
      Registry &r = Notifications();
      std::lock_guard lock(r.mutex);
      ended.swap(r.entries);
    }
    for (const EntryRef &entry : ended) entry->Stop();
  }
  return total;
}

void NotifyIdlePinnaxTimerProc(platform::WindowHandle, uint32_t, uintptr_t timerId, uint32_t time) {
  int32_t total = 0;
  for (size_t i = 0;; ++i) {
    EntryRef entry = EntryAt(i);
    if (!entry) return;
    if (entry->timerId == timerId && RunOnce(*entry, 4, time, total)) return;
  }
}
