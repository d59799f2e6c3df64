#include "Network/message_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/assertion.h"

namespace {

MessageStorage NewVector(uint32_t size, uint32_t capacity) {
  auto vector = std::make_shared<std::vector<uint8_t>>();
  vector->reserve(capacity);
  vector->resize(size);
  return vector;
}

}  // namespace

CBufferPool::CBufferPool() { cache_.reserve(kMaxCached); }

CBufferPool& CBufferPool::Instance() {
  // Never destroyed: static objects elsewhere may release messages at unload.
  static CBufferPool& pool = *new CBufferPool;
  return pool;
}

MessageStorage CBufferPool::Get(uint32_t size, uint32_t capacity) {
  const uint32_t need = std::max(size, capacity);
  if (need > kCachedCapacity) return NewVector(size, need);

  TLockGuard guard(&lock_);
  for (const MessageStorage& entry : cache_) {
    // Only this pool, under its lock, can make a free vector busy again.
    if (entry.use_count() != 1) continue;
    // The last holder let go with a releasing decrement of the count we just
    // read: order its accesses to the bytes before ours.
#pragma GCC diagnostic push
// ThreadSanitizer does not model fences; it sees the same order through the
// count increment of the copy below. (GCC's warning; clang has none.)
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wtsan"
#endif
    std::atomic_thread_fence(std::memory_order_acquire);
#pragma GCC diagnostic pop
    MessageStorage vector = entry;
    if (vector->capacity() < kCachedCapacity) vector->reserve(kCachedCapacity);
    vector->resize(size);
    return vector;
  }
  MessageStorage vector = NewVector(size, need);
  if (cache_.size() < kMaxCached) {
    cache_.push_back(vector);
  } else {
    cache_[next_] = vector;  // the replaced vector lives on with its holders
    next_ = (next_ + 1) % cache_.size();
  }
  return vector;
}

bool CMessageBuffer::IsEmpty() const {
  return segmentCount_ == 0 && (!storage_ || storage_->empty());
}

void CMessageBuffer::Clear() {
  segmentCount_ = 0;
  if (storage_) storage_->clear();
}

void CMessageBuffer::AddSegment(const void* data, uint32_t length) {
  const bool hasRoom = segmentCount_ < kMaxSegments;
  TRM_ASSERT(hasRoom);
  if (hasRoom) segments_[segmentCount_++] = {static_cast<const uint8_t*>(data), length};
}

void CMessageBuffer::RemoveLastSegment() {
  const bool hasSegment = segmentCount_ > 0;
  TRM_ASSERT(hasSegment);
  if (hasSegment) --segmentCount_;
}

void CMessageBuffer::Append(const void* data, uint32_t length) {
  if (!storage_) AcquireStorage(0);
  const auto* bytes = static_cast<const uint8_t*>(data);
  storage_->insert(storage_->end(), bytes, bytes + length);
}

void CMessageBuffer::AcquireStorage(uint32_t size) {
  storage_ = CBufferPool::Instance().Get(size, 0);
}

void CMessageBuffer::Reserve(uint32_t capacity) {
  if (!storage_) storage_ = CBufferPool::Instance().Get(0, capacity);
  if (storage_->capacity() < capacity) storage_->reserve(capacity);
}

uint32_t CMessageBuffer::GetLength() const {
  uint32_t length = storage_ ? static_cast<uint32_t>(storage_->size()) : 0;
  for (uint32_t i = 0; i < segmentCount_; ++i) length += segments_[i].length;
  return length;
}

void CMessageBuffer::CopyOut(void* destination, uint32_t offset, uint32_t length) const {
  const bool withinLength = uint64_t{offset} + length <= GetLength();
  TRM_ASSERT(withinLength);
  if (!withinLength) return;

  auto* out = static_cast<uint8_t*>(destination);
  uint32_t copied = 0;
  uint64_t pieceStart = 0;  // logical position of the piece's first byte
  auto copyFrom = [&](const uint8_t* piece, uint32_t size) {
    const uint64_t next = uint64_t{offset} + copied;
    if (next < pieceStart + size) {
      const auto count = static_cast<uint32_t>(
          std::min<uint64_t>(pieceStart + size - next, length - copied));
      std::memcpy(out + copied, piece + (next - pieceStart), count);
      copied += count;
    }
    pieceStart += size;
  };
  if (storage_) copyFrom(storage_->data(), static_cast<uint32_t>(storage_->size()));
  for (uint32_t i = 0; i < segmentCount_ && copied < length; ++i)
    copyFrom(segments_[i].data, segments_[i].length);
}
