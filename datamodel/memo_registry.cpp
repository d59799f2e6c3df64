/*
 * Keeps memo texts in one process-wide table and hands out numeric handles for them. Store adds a
 * text, DB_ReadMemo copies it out without removing it, and it stays until DB_FreeMemo erases it.
 * Each operation holds the same mutex throughout.
 */
#include "datamodel/memo_registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<uint32_t, std::string> memos;
  uint32_t next = 1;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

namespace memo {

uint32_t Store(std::string_view text) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  // 0 reports a full table; the search below skips 0, so it is never a valid handle.
  if (r.memos.size() >= kMaxMemos) return 0;
  // Fewer than 2^32 - 1 handles are in use, so a free one comes up.
  while (r.next == 0 || r.memos.count(r.next)) ++r.next;
  const uint32_t handle = r.next++;
  r.memos.emplace(handle, std::string(text));
  return handle;
}

std::size_t Count() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.memos.size();
}

}  // namespace memo

int32_t DB_ReadMemo(uint32_t handle, char* text, int32_t size) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto found = r.memos.find(handle);
  // The view points into the table's string, so it is used only while the lock is held.
  const std::string_view memo = found == r.memos.end() ? std::string_view() : std::string_view(found->second);
  if (text && size > 0) {
    const std::size_t n = std::min(memo.size(), static_cast<std::size_t>(size - 1));
    memo.copy(text, n);
    text[n] = 0;
  }
  // The full length, even when the copy was cut: a 10-character memo read with size 4 copies 3 and
  // returns 10.
  return static_cast<int32_t>(memo.size());
}

void DB_FreeMemo(uint32_t handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.memos.erase(handle);
}
