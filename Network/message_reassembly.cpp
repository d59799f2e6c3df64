/*
 * Takes a framed byte stream apart by alternating two calls: NextPiece says where bytes go and
 * Advance counts them. A filled header goes to TakeHeader, which checks it before any state
 * changes, and a filled chunk goes to ChunkDone, which hands over the message once its last byte
 * is in. Add and Remove keep partials_, its sorted index index_ and the byte count heldBytes_ in
 * step. Once broken_ is set, nothing clears it.
 */
#include "Network/message_reassembly.h"

#include <algorithm>

#include "base/assertion.h"

namespace {

// A message's storage vector beside its bytes: its shared block and the
// allocation headers.
constexpr size_t kStorageBookkeeping = 128;

// The frames that carry no message bytes.
constexpr uint32_t kControlFlags = FrameHeader::kAbort | FrameHeader::kProbe | FrameHeader::kProbeAnswer;

}  // namespace

CMessageReassembly::CMessageReassembly(const ReassemblyLimits& limits) : limits_(limits) {}

CMessageReassembly::Piece CMessageReassembly::NextPiece() {
  if (broken_) return {nullptr, 0, false};
  if (readingHeader_) return {headerBytes_ + pieceDone_, pieceLength_ - pieceDone_, true};
  PartialMessage& partial = partials_[current_];
  std::vector<uint8_t>& storage = *partial.buffer.GetStorage();
  // The bytes received so far fill the storage: it grows (twice what it
  // holds, a step at least, never past the message).
  const uint32_t at = header_.chunkOffset + pieceDone_;
  if (storage.size() == at) {
    // For a 10000-byte message the storage goes 4096, 8192, 10000. The sums are 64-bit because
    // doubling a large offset would wrap in 32 bits.
    const auto grown = static_cast<uint32_t>(std::min<uint64_t>(
        partial.size, std::max<uint64_t>(uint64_t{at} * 2, uint64_t{at} + kStorageStep)));
    storage.reserve(grown);  // just that: the vector's own growth could pass the message
    storage.resize(grown);
  }
  // A chunk longer than the room goes out in several pieces, and the next call grows the storage
  // again. IsValid keeps the chunk within the message, so the room is above 0 here.
  const auto room = static_cast<uint32_t>(storage.size() - at);
  return {storage.data() + at, std::min(pieceLength_ - pieceDone_, room), false};
}

CMessageReassembly::Event CMessageReassembly::Advance(uint32_t count, CMessageBuffer& message) {
  TRM_ASSERT(!broken_ && count <= pieceLength_ - pieceDone_);
  if (broken_) return kProtocolError;
  pieceDone_ += std::min(count, pieceLength_ - pieceDone_);
  if (pieceDone_ < pieceLength_) return kNothing;
  return readingHeader_ ? TakeHeader(message) : ChunkDone(message);
}

CMessageReassembly::Event CMessageReassembly::TakeHeader(CMessageBuffer& message) {
  const FrameHeader header = FrameHeader::Decode(headerBytes_);
  const int64_t place = Find(header.messageId);
  if (!IsValid(header, place)) {
    broken_ = true;  // the parse stays on this header
    return kProtocolError;
  }
  header_ = header;
  Event event = kNothing;
  if (header.flags & FrameHeader::kProbe) {
    event = kProbe;
  } else if (header.flags & FrameHeader::kProbeAnswer) {
    event = kProbeAnswer;
  } else if (header.flags & FrameHeader::kAbort) {
    // An abort for an id that isn't being reassembled is accepted and changes nothing.
    if (place >= 0) Remove(static_cast<uint32_t>(place));
  } else if (header.totalSize == 0) {
    message = CMessageBuffer();
    event = kMessage;
  } else {
    if (place < 0) Add(header.messageId, header.totalSize);
    // Add appends, so a new message's place is the last one.
    current_ = place < 0 ? GetPartialCount() - 1 : static_cast<uint32_t>(place);
  }
  if (header.chunkLength > 0) {
    readingHeader_ = false;
    pieceLength_ = header.chunkLength;
    pieceDone_ = 0;
  } else {
    // An empty data chunk can't complete a message: one with all its bytes has already left
    // partials_.
    NextHeader();
  }
  return event;
}

bool CMessageReassembly::IsValid(const FrameHeader& header, int64_t place) const {
  if (header.magic != FrameHeader::kMagic) return false;
  if ((header.flags & kControlFlags) || header.totalSize == 0) return header.chunkLength == 0;
  // In 32 bits, offset 0xFFFFFFFF plus length 1 would wrap to 0 and pass.
  if (uint64_t{header.chunkOffset} + header.chunkLength > header.totalSize) return false;
  if (header.totalSize > limits_.maxMessageBytes) return false;
  if (place < 0) {
    return header.chunkOffset == 0 && partials_.size() < limits_.maxPartialMessages &&
           heldBytes_ + header.totalSize + kPartialOverhead <= limits_.maxReassemblyBytes;
  }
  const PartialMessage& partial = partials_[place];
  return partial.size == header.totalSize && header.chunkOffset == partial.received;
}

CMessageReassembly::Event CMessageReassembly::ChunkDone(CMessageBuffer& message) {
  PartialMessage& partial = partials_[current_];
  partial.received += header_.chunkLength;
  const bool complete = partial.received == partial.size;
  if (complete) {
    // The buffer must leave before Remove, which may move another message into this place;
    // `partial` isn't used after that.
    message = std::move(partial.buffer);
    Remove(current_);
  }
  NextHeader();
  return complete ? kMessage : kNothing;
}

void CMessageReassembly::NextHeader() {
  readingHeader_ = true;
  pieceLength_ = FrameHeader::kSize;
  pieceDone_ = 0;
}

size_t CMessageReassembly::IndexOf(uint32_t messageId) const {
  const auto entry = std::lower_bound(
      index_.begin(), index_.end(), messageId,
      [](const IndexEntry& e, uint32_t id) { return e.messageId < id; });
  return static_cast<size_t>(entry - index_.begin());
}

int64_t CMessageReassembly::Find(uint32_t messageId) const {
  const size_t at = IndexOf(messageId);
  // An id above all others gives index_.size(), hence the bound check before the read.
  return at < index_.size() && index_[at].messageId == messageId ? int64_t{index_[at].place} : -1;
}

void CMessageReassembly::Add(uint32_t messageId, uint32_t size) {
  // The entries, with the spare capacity of their vectors, and the storage's
  // bookkeeping are within what a partial message is counted for.
  static_assert(2 * (sizeof(PartialMessage) + sizeof(IndexEntry)) + kStorageBookkeeping <=
                kPartialOverhead);
  PartialMessage partial{{}, messageId, 0, size};
  partial.buffer.AcquireStorage(0);  // grown as the chunks arrive
  // The count before push_back is the place the new message will take.
  index_.insert(index_.begin() + IndexOf(messageId), {messageId, GetPartialCount()});
  partials_.push_back(std::move(partial));
  heldBytes_ += uint64_t{size} + kPartialOverhead;
}

void CMessageReassembly::Remove(uint32_t place) {
  heldBytes_ -= uint64_t{partials_[place].size} + kPartialOverhead;
  index_.erase(index_.begin() + IndexOf(partials_[place].messageId));
  // Removing place 0 of three moves place 2 there and repoints its index entry. For the last place
  // that lookup would miss, its entry being already erased. current_ needs no update, as
  // TakeHeader sets it again before the next chunk.
  if (place + 1 != partials_.size()) {
    partials_[place] = std::move(partials_.back());
    index_[IndexOf(partials_[place].messageId)].place = place;
  }
  partials_.pop_back();
}
