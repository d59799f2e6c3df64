/*
 * Keeps the list of notices waiting to be sent and merges each new one with what is already there.
 * Set resolves the record before it takes the lock, so the mutex covers the list and its byte
 * count but not the caller's record. Each change to the list adjusts the count by 16 a notice,
 * which keeps the two in step.
 */
#include "client/notice_queue.h"

#include <algorithm>

namespace {

constexpr uint32_t kActionMask = 0xFF;
constexpr uint32_t kAllValues = 0xFFFFFFFF;

}  // namespace

void NoticeQueue::Set(NsNotice* record, uint32_t code, uint32_t object, uint32_t value) {
  if (record != nullptr) {
    if (code == 0 || code == kCancel) {
      if (record->code == 0 && record->object == 0) return;
      // Keeps a lone cancel bit and adds the record's code: 0x80000000 with 0x01000002 becomes
      // 0x81000002.
      code |= record->code;
      object = record->object;
      value = record->value;
    } else {
      *record = NsNotice{code, object, value};
    }
  }
  const uint32_t key = code & ~kCancel;
  const bool cancel = (code & kCancel) != 0;
  const bool cancelAll = cancel && (code & kActionMask) == 0 && object == 0 && value == kAllValues;
  std::lock_guard lock(mutex_);
  for (auto it = notices_.begin(); it != notices_.end();) {
    // A queued cancel still has bit 31 in its code and `key` does not, so it never matches and
    // later notices go in front of it.
    if (it->code != key) {
      ++it;
    } else if (cancelAll) {
      it = notices_.erase(it);
      byteCount_ -= kBytesPerNotice;
    } else if (it->object == object) {
      if (cancel) {
        notices_.erase(it);
        byteCount_ -= kBytesPerNotice;
      } else {
        it->value = value;
      }
      return;
    } else {
      ++it;
    }
  }
  // A cancel-all gets here even after removing matches, so it is queued as well.
  notices_.push_front(NsNotice{code, object, value});
  byteCount_ += kBytesPerNotice;
}

std::vector<NsNotice> NoticeQueue::Pending() const {
  std::lock_guard lock(mutex_);
  return {notices_.begin(), notices_.end()};
}

std::vector<NsNotice> NoticeQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<NsNotice> taken(notices_.begin(), notices_.end());
  notices_.clear();
  byteCount_ = 0;
  return taken;
}

std::vector<NsNotice> NoticeQueue::Take(size_t limit) {
  std::lock_guard lock(mutex_);
  std::vector<NsNotice> taken;
  taken.reserve(std::min(limit, notices_.size()));
  while (!notices_.empty() && taken.size() < limit) {
    taken.push_back(notices_.front());
    notices_.pop_front();
    byteCount_ -= kBytesPerNotice;
  }
  return taken;
}

uint32_t NoticeQueue::ByteCount() const {
  std::lock_guard lock(mutex_);
  return byteCount_;
}

NoticeQueue& Notices() {
  // Built on first use, which C++ makes thread-safe.
  static NoticeQueue queue;
  return queue;
}

void SetNsOperation(NsNotice* record, uint32_t code, uint32_t object, uint32_t value) {
  Notices().Set(record, code, object, value);
}
