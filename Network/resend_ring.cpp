/*
 * Keeps the held bytes in a vector used as a ring, where they end just before writeIndex_; the
 * index of the oldest is not stored but derived from writeIndex_ and held_. Write and Commit
 * advance total_, held_ and writeIndex_ together, while Read and Peek turn a stream position into
 * an offset from the oldest byte. Relocate resizes the storage, for Write to grow and for Discard
 * to shrink, and leaves the bytes unwrapped from index 0.
 */
#include "Network/resend_ring.h"

#include <algorithm>
#include <cstring>

#include "base/assertion.h"

CRingBuffer::CRingBuffer(uint32_t capacity) : capacity_(capacity) { TRM_ASSERT(capacity > 0); }

void CRingBuffer::Write(const void* data, uint32_t length) {
  total_ += length;
  if (length == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // total_ already counts the skipped bytes, so positions stay right; with held_ at 0, Relocate
  // has nothing to copy.
  if (length >= capacity_) {  // overwrites everything held
    bytes += length - capacity_;
    length = capacity_;
    held_ = 0;
    writeIndex_ = 0;
  }
  const uint64_t needed = uint64_t{held_} + length;
  // At least doubles, up to the capacity: with capacity 8 and 5 bytes stored, writing 5 more gives
  // 8, then 3 bytes go to the end and 2 to the start.
  if (needed > storage_.size() && storage_.size() < capacity_)
    Relocate(std::min<uint64_t>(capacity_, std::max<uint64_t>(needed, 2 * uint64_t{storage_.size()})));
  // Past this size (the capacity) the newest bytes overwrite the oldest.
  const auto size = static_cast<uint32_t>(storage_.size());
  if (writeIndex_ == size) writeIndex_ = 0;
  const uint32_t first = std::min(size - writeIndex_, length);
  std::memcpy(storage_.data() + writeIndex_, bytes, first);
  writeIndex_ += first;
  if (first < length) {
    std::memcpy(storage_.data(), bytes + first, length - first);
    writeIndex_ = length - first;
  }
  held_ = static_cast<uint32_t>(std::min<uint64_t>(needed, size));
}

bool CRingBuffer::Read(uint64_t position, void* destination, uint32_t length) const {
  const uint64_t oldest = GetOldestPosition();
  if (position < oldest) return false;
  // Written so that position + length cannot wrap.
  const bool written = position <= total_ && length <= total_ - position;
  TRM_ASSERT(written);
  if (!written) return false;
  CopyHeld(position - oldest, static_cast<uint8_t*>(destination), length);
  return true;
}

uint8_t* CRingBuffer::Reserve(uint32_t length) {
  const auto size = static_cast<uint32_t>(storage_.size());
  // Below full size Write would grow the storage, so held bytes must not be overwritten here.
  if (!StaysInPlace() && uint64_t{held_} + length > size) return nullptr;
  if (writeIndex_ == size) writeIndex_ = 0;
  return size - writeIndex_ >= length ? storage_.data() + writeIndex_ : nullptr;
}

void CRingBuffer::Commit(uint32_t length) {
  TRM_ASSERT(length <= storage_.size() - writeIndex_);
  total_ += length;
  writeIndex_ += length;
  held_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{held_} + length, storage_.size()));
}

std::span<const uint8_t> CRingBuffer::Peek(uint64_t position, uint32_t length) const {
  const uint64_t oldest = GetOldestPosition();
  const bool written = position <= total_ && length <= total_ - position;
  TRM_ASSERT(written);
  if (position < oldest || !written || length == 0) return {};
  const uint32_t start = IndexOfHeld(position - oldest);
  return {storage_.data() + start, std::min<size_t>(length, storage_.size() - start)};
}

void CRingBuffer::Discard(uint64_t position) {
  const bool written = position <= total_;
  TRM_ASSERT(written);
  if (!written || position <= GetOldestPosition()) return;
  held_ = static_cast<uint32_t>(total_ - position);
  // Twice the held bytes leaves room to grow before the next move; with none held, this frees the
  // storage.
  if (held_ <= storage_.size() / 4) Relocate(2 * uint64_t{held_});
}

void CRingBuffer::Relocate(uint64_t size) {
  std::vector<uint8_t> storage(size);
  // Must precede the swap, since CopyHeld reads storage_.
  CopyHeld(0, storage.data(), held_);
  storage_.swap(storage);
  writeIndex_ = held_;
}

uint32_t CRingBuffer::IndexOfHeld(uint64_t skip) const {
  // Adding size first keeps the unsigned sum from going below zero: size 8, writeIndex_ 2, held_ 8
  // and skip 7 give 9, hence index 1.
  const uint64_t size = storage_.size();
  // 64-bit sum: size + writeIndex may pass 2^32 for a capacity near it.
  uint64_t start = size + writeIndex_ - held_ + skip;
  if (start >= size) start -= size;
  return static_cast<uint32_t>(start);
}

void CRingBuffer::CopyHeld(uint64_t skip, uint8_t* out, uint32_t length) const {
  if (length == 0) return;
  const uint32_t start = IndexOfHeld(skip);
  const auto first = static_cast<uint32_t>(std::min<uint64_t>(length, storage_.size() - start));
  std::memcpy(out, storage_.data() + start, first);
  std::memcpy(out + first, storage_.data(), length - first);
}
