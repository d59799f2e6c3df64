#pragma once
// The incoming frame stream of a message channel, taken apart: the caller
// puts the stream's bytes where NextPiece says (the rest of a 24-byte header,
// or the next part of a chunk, straight into its message's storage) and
// reports them with Advance, which checks each header and reassembles the
// messages by id. Not synchronised: the owner serialises the calls.
//
// A message's storage grows as its bytes arrive, to at most twice what
// arrived or that plus kStorageStep: what a peer makes the receiver hold
// follows what it sent, not the sizes it announces (the limits below count
// each message by its announced size all the same).
//
// Protocol errors, after which the stream cannot be resynchronised (the
// reassembly takes no more bytes):
// - a wrong magic; a chunk in an abort, a probe, a probe answer or the frame
//   of an empty message; a chunk past its message's end;
// - a message above maxMessageBytes, or whose size differs from that of the
//   partial message of its id;
// - a data frame whose chunk does not start where the bytes received of its
//   message end (the sender sends each byte once, in order);
// - a new message while maxPartialMessages are being reassembled, or one that
//   would take them above maxReassemblyBytes, each counted with its size
//   plus kPartialOverhead.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Network/frame_header.h"
#include "Network/message_buffer.h"
#include "base/export.h"

struct ReassemblyLimits {
  // The largest message the peer may announce.
  uint32_t maxMessageBytes = 256u << 20;
  // What the messages being reassembled may hold together.
  uint64_t maxReassemblyBytes = uint64_t{512} << 20;
  // How many messages may be reassembled at once.
  uint32_t maxPartialMessages = 1024;
};

class TRM_EXPORT CMessageReassembly {
 public:
  // What a partial message costs beside its size, in the count of
  // maxReassemblyBytes: its entries here, its storage's bookkeeping.
  static constexpr uint32_t kPartialOverhead = 512;

  enum Event {
    kNothing,        // more bytes are wanted
    kMessage,        // a message is complete
    kProbe,          // to be answered
    kProbeAnswer,    // the peer is alive
    kProtocolError,  // the stream broke the rules
  };
  // The least a message's storage grows by.
  static constexpr uint32_t kStorageStep = 4096;

  struct Piece {
    uint8_t* data;
    // What may go there now: the rest of the header, or of the chunk as far
    // as the storage reaches. Above 0 until a protocol error, 0 after one.
    uint32_t length;
    bool header;  // the rest of a header, or else a part of a chunk
  };

  explicit CMessageReassembly(const ReassemblyLimits& limits);
  CMessageReassembly(const CMessageReassembly&) = delete;
  CMessageReassembly& operator=(const CMessageReassembly&) = delete;

  // Where the next bytes of the stream go, and how many of them may go
  // there. Valid until the next Advance.
  Piece NextPiece();
  // Accounts `count` bytes (at most the piece's length) put at NextPiece.
  // On kMessage, `message` is the completed message (an empty one for a
  // frame of an empty message); it is left alone otherwise.
  Event Advance(uint32_t count, CMessageBuffer& message);

  // The messages being reassembled, and what they hold in the count of
  // maxReassemblyBytes.
  uint32_t GetPartialCount() const { return static_cast<uint32_t>(partials_.size()); }
  uint64_t GetHeldBytes() const { return heldBytes_; }

 private:
  struct PartialMessage {
    CMessageBuffer buffer;  // its storage grows up to `size` bytes
    uint32_t messageId;
    uint32_t received;  // chunk bytes stored so far, from the start
    uint32_t size;
  };
  // The place of a message in `partials_`, kept sorted by id.
  struct IndexEntry {
    uint32_t messageId;
    uint32_t place;
  };

  Event TakeHeader(CMessageBuffer& message);
  bool IsValid(const FrameHeader& header, int64_t place) const;
  Event ChunkDone(CMessageBuffer& message);
  void NextHeader();
  // The place of message `messageId` in `partials_`, or -1.
  int64_t Find(uint32_t messageId) const;
  // Where `messageId` is or would go in `index_`.
  size_t IndexOf(uint32_t messageId) const;
  void Add(uint32_t messageId, uint32_t size);
  void Remove(uint32_t place);

  const ReassemblyLimits limits_;
  // Unordered; a removed message's place is taken by the last one.
  std::vector<PartialMessage> partials_;
  std::vector<IndexEntry> index_;
  uint64_t heldBytes_ = 0;
  bool broken_ = false;
  // The piece being read: a header into `headerBytes_`, or the chunk that
  // `header_` announces into partial message `current_`.
  uint8_t headerBytes_[FrameHeader::kSize] = {};
  FrameHeader header_;
  uint32_t current_ = 0;
  uint32_t pieceLength_ = FrameHeader::kSize;
  uint32_t pieceDone_ = 0;
  bool readingHeader_ = true;
};
