#pragma once
// The most recent bytes of an endless byte stream, addressed by their 64-bit
// position in the stream: the message channel keeps what it has sent in one,
// so that it can resend after a reconnection what the peer has not received.
// It holds the last `capacity` bytes written, or fewer once the owner has
// discarded the older ones. Its storage grows with what it holds (never past
// the capacity) and is released once nothing is held. No lock (the owner
// serialises all calls).
#include <cstdint>
#include <span>
#include <vector>

#include "base/export.h"

class TRM_EXPORT CRingBuffer {
 public:
  // `capacity` above 0 (0 is a programming error). Allocates nothing.
  explicit CRingBuffer(uint32_t capacity);

  // Appends `length` bytes to the stream; of a write longer than the
  // capacity only the last `capacity` bytes are kept.
  void Write(const void* data, uint32_t length);
  // Copies the `length` bytes that start at stream position `position`;
  // false, copying nothing, when some of them are no longer held. Asking for
  // bytes past GetTotal is a programming error.
  bool Read(uint64_t position, void* destination, uint32_t length) const;
  // Forgets the bytes before `position` (at most GetTotal; a programming
  // error otherwise): they will never be read again.
  void Discard(uint64_t position);

  // In-place use, which spares the owner a copy of its own. Once the storage
  // has its full size (StaysInPlace) it never moves again except through
  // Discard, so that the pointers below stay valid while their bytes are held.
  bool StaysInPlace() const { return storage_.size() == capacity_; }
  // Room for appending up to `length` bytes in place: a pointer to that many
  // contiguous bytes of storage at the end of the stream, or nullptr when
  // the storage as it is has no such run (at its end, while it has still to
  // grow, or for a length past the capacity). The bytes count once Commit
  // is called, with no other call between.
  uint8_t* Reserve(uint32_t length);
  // Appends the first `length` bytes (at most those reserved) written at
  // Reserve's pointer.
  void Commit(uint32_t length);
  // The held bytes from `position` on, as many of the next `length` as lie
  // contiguous in storage; empty when `position` is no longer held. Asking
  // for bytes past GetTotal is a programming error.
  std::span<const uint8_t> Peek(uint64_t position, uint32_t length) const;

  // The first position still readable.
  uint64_t GetOldestPosition() const { return total_ - held_; }
  // The stream position just after the newest byte.
  uint64_t GetTotal() const { return total_; }
  uint32_t GetCapacity() const { return capacity_; }
  // The bytes of storage allocated: 0 while nothing is held, otherwise less
  // than four times what is held, and never more than the capacity.
  uint32_t GetStorageSize() const { return static_cast<uint32_t>(storage_.size()); }

 private:
  // Moves the held bytes, oldest first, to the start of a new storage of
  // `size` bytes (at least the bytes held).
  void Relocate(uint64_t size);
  // The storage index of the held byte `skip` bytes after the oldest.
  uint32_t IndexOfHeld(uint64_t skip) const;
  // Copies `length` held bytes, from the one `skip` bytes after the oldest on.
  void CopyHeld(uint64_t skip, uint8_t* out, uint32_t length) const;

  const uint32_t capacity_;
  std::vector<uint8_t> storage_;  // a ring of its own size
  uint64_t total_ = 0;
  uint32_t writeIndex_ = 0;  // where the next byte goes; storage_.size() acts as 0
  uint32_t held_ = 0;        // valid bytes, at most storage_.size()
};
