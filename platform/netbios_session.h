#pragma once
// The framing of the emulated NetBIOS sessions (platform/netbios.h): on the
// stream socket every session message is a 4-byte little-endian length, at
// most kNetbiosMaxMessage, followed by that many bytes.
//
// SessionMessageReader takes the stream apart for the receives, one receive
// buffer at a time: a receive ends with a whole message or, when the message
// is longer than its buffer, with a full buffer ("incomplete"), the rest going
// to the next receives. A length above the bound, or an end of the stream
// inside a length or a message, breaks the session.
#include <algorithm>
#include <cstdint>
#include <sys/types.h>

#include "base/export.h"
#include "platform/netbios.h"

namespace platform TRM_EXPORT {

struct SessionHeader {
  uint8_t length[4];  // little-endian
};
static_assert(sizeof(SessionHeader) == 4);

inline SessionHeader MakeSessionHeader(uint32_t length) {
  return {{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
           static_cast<uint8_t>(length >> 24)}};
}

class SessionMessageReader {
 public:
  enum class Result {
    kWaiting,     // the stream has nothing more now
    kMessage,     // the receive ends with the end of a message
    kIncomplete,  // the buffer is full and the message goes on
    kClosed,      // the stream ended between two messages
    kBroken,      // a length above the bound, or the stream ended inside a frame
  };

  // Reads into buffer[received, length) (length > 0) what `source` gives:
  // source(destination, count) returns the bytes it put there (1..count), 0
  // at the end of the stream, or a negative value when it has nothing now.
  // `received` counts the buffer's bytes across the calls of one receive.
  template <class Source>
  Result Receive(Source&& source, uint8_t* buffer, uint32_t length, uint32_t& received) {
    for (;;) {
      if (!inMessage_) {
        const ssize_t got = source(header_.length + headerBytes_, sizeof header_ - headerBytes_);
        if (got < 0) return Result::kWaiting;
        if (got == 0) return headerBytes_ == 0 ? Result::kClosed : Result::kBroken;
        headerBytes_ += static_cast<uint32_t>(got);
        if (headerBytes_ < sizeof header_) continue;
        headerBytes_ = 0;
        const uint32_t size = header_.length[0] | (uint32_t{header_.length[1]} << 8) |
                              (uint32_t{header_.length[2]} << 16) | (uint32_t{header_.length[3]} << 24);
        if (size > kNetbiosMaxMessage) return Result::kBroken;
        if (size == 0) return Result::kMessage;
        inMessage_ = true;
        remaining_ = size;
      }
      const ssize_t got = source(buffer + received, std::min(length - received, remaining_));
      if (got < 0) return Result::kWaiting;
      if (got == 0) return Result::kBroken;
      received += static_cast<uint32_t>(got);
      remaining_ -= static_cast<uint32_t>(got);
      if (remaining_ == 0) {
        inMessage_ = false;
        return Result::kMessage;
      }
      if (received == length) return Result::kIncomplete;
    }
  }

  // Whether a message has been begun and not yet delivered whole.
  bool InMessage() const { return inMessage_ || headerBytes_ > 0; }

 private:
  SessionHeader header_{};
  uint32_t headerBytes_ = 0;
  bool inMessage_ = false;
  uint32_t remaining_ = 0;
};

}  // namespace platform
