#include "platform/clipboard.h"

#include <map>
#include <mutex>

#include "platform/message_queue.h"

namespace platform {
namespace {

struct Store {
  std::mutex mutex;
  bool open = false;
  uint32_t openThread = 0;
  std::map<uint32_t, std::string> blocks;
};

Store &Clipboard() {
  static Store store;
  return store;
}

bool OpenedHere(const Store &store) { return store.open && store.openThread == CurrentThreadId(); }

}  // namespace

bool OpenClipboard(WindowHandle) {
  Store &s = Clipboard();
  std::lock_guard lock(s.mutex);
  if (s.open) return false;
  s.open = true;
  s.openThread = CurrentThreadId();
  return true;
}

bool CloseClipboard() {
  Store &s = Clipboard();
  std::lock_guard lock(s.mutex);
  if (!OpenedHere(s)) return false;
  s.open = false;
  return true;
}

bool EmptyClipboard() {
  Store &s = Clipboard();
  std::lock_guard lock(s.mutex);
  if (!OpenedHere(s)) return false;
  s.blocks.clear();
  return true;
}

bool SetClipboardData(uint32_t format, std::string data) {
  Store &s = Clipboard();
  std::lock_guard lock(s.mutex);
  if (!OpenedHere(s)) return false;
  s.blocks[format] = std::move(data);
  return true;
}

std::optional<std::string> GetClipboardData(uint32_t format) {
  Store &s = Clipboard();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(format);
  if (it == s.blocks.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
