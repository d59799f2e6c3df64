#pragma once
// The header that starts every frame of the message channel's byte stream:
// six unsigned 32-bit words, little-endian on the wire whatever the host.
// A data frame is followed by `chunkLength` bytes of its message; the other
// kinds (abort, probe, probe answer, and the frame of an empty message) carry
// nothing after the header.
#include <cstdint>

#include "base/little_endian.h"

struct FrameHeader {
  static constexpr uint32_t kMagic = 0xA9BB7798;
  static constexpr uint32_t kSize = 24;  // bytes on the wire

  // The kinds of `flags`, tested in this order by the receiver: 2, 4, 1.
  static constexpr uint32_t kData = 0;
  static constexpr uint32_t kAbort = 1;
  static constexpr uint32_t kProbe = 2;
  static constexpr uint32_t kProbeAnswer = 4;

  uint32_t magic = kMagic;
  uint32_t messageId = 0;    // the message; a fresh id for a probe or an answer
  uint32_t totalSize = 0;    // the whole message's length (0 in header-only frames)
  uint32_t chunkLength = 0;  // message bytes after this header
  uint32_t chunkOffset = 0;  // where they go in the message
  uint32_t flags = kData;

  // Writes the 24 wire bytes at `out`.
  void Encode(uint8_t* out) const;
  // Reads the 24 wire bytes at `in`.
  static FrameHeader Decode(const uint8_t* in);
};
static_assert(sizeof(FrameHeader) == FrameHeader::kSize, "six 32-bit words, no padding");

inline void FrameHeader::Encode(uint8_t* out) const {
  const uint32_t words[] = {magic, messageId, totalSize, chunkLength, chunkOffset, flags};
  for (uint32_t word : words) {
    StoreLittle(out, word);
    out += 4;
  }
}

inline FrameHeader FrameHeader::Decode(const uint8_t* in) {
  auto word = [&in] {
    const uint32_t value = LoadLittle<uint32_t>(in);
    in += 4;
    return value;
  };
  FrameHeader header;
  header.magic = word();
  header.messageId = word();
  header.totalSize = word();
  header.chunkLength = word();
  header.chunkOffset = word();
  header.flags = word();
  return header;
}
