#pragma once
// Server-operation notices: which long operation the host is doing on which
// object. SetNsOperation queues, updates or cancels a notice locally; the
// request call sends the whole queue before its next request and empties it.
// The queue and its byte count change under one lock, so notices queued from
// any thread are neither lost nor sent twice.
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "base/export.h"

// Operation code: bit 31 cancel, bits 24-30 class, bits 16-23 sub-kind,
// bits 0-7 action. Value: bits 0-16 the user, the rest the host's.
struct NsNotice {
  uint32_t code;
  uint32_t object;
  uint32_t value;
  bool operator==(const NsNotice&) const = default;
};
static_assert(sizeof(NsNotice) == 12);

class NoticeQueue {
 public:
  static constexpr uint32_t kCancel = 0x80000000;
  // Bytes counted per queued notice (the size of its flushed record).
  static constexpr uint32_t kBytesPerNotice = 16;

  // SetNsOperation's rules: with a record, a code of 0 takes the record's
  // notice and bit 31 alone cancels it (nothing when the record's code and
  // object are both 0); another code is first stored into the record. Then
  // a notice of the same code and object already queued is updated in place,
  // or removed by a cancel; a cancel-all (bit 31, action 0, object 0, value
  // 0xFFFFFFFF) removes every notice of its code. What matched nothing is
  // queued at the head (cancels included, for notices already sent).
  void Set(NsNotice* record, uint32_t code, uint32_t object, uint32_t value);

  // The queued notices, newest first.
  std::vector<NsNotice> Pending() const;
  // Pending and empties the queue, in one step.
  std::vector<NsNotice> TakeAll();
  // At most `limit` notices from the head, newest first, in one step.
  std::vector<NsNotice> Take(size_t limit);
  uint32_t ByteCount() const;

 private:
  mutable std::mutex mutex_;
  std::list<NsNotice> notices_;  // newest first
  uint32_t byteCount_ = 0;
};

// The process's queue.
NoticeQueue& Notices();

extern "C" {
TRM_EXPORT void SetNsOperation(NsNotice* record, uint32_t code, uint32_t object, uint32_t value);
}
