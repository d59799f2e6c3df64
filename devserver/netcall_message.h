#pragma once
// NetCall messages as the server reads and writes them: the payload, then a
// 32-byte trailer of eight little-endian u32 words, word 0 the request code
// (in a request) or the result (in a reply), the other words 0. And the
// server description a NetCall server publishes in its peer record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/netcall_layout.h"
#include "devserver/store.h"

namespace devserver {

constexpr size_t kTrailerSize = NetCallTrailer::kSize;

struct NetCallRequest {
  uint32_t code;
  const uint8_t* payload;
  size_t length;
};

// Empty when the message is shorter than its trailer.
std::optional<NetCallRequest> SplitRequest(const uint8_t* message, size_t length);
// The trailer that ends an answer: `result`, then zeros.
std::array<uint8_t, kTrailerSize> ReplyTrailer(int32_t result);
// `data`, then the trailer holding `result`.
Bytes BuildReply(int32_t result, const Bytes& data);

using ServerDescription = ::ServerDescription;
constexpr size_t kServerDescriptionSize = ServerDescription::kSize;
// The 16-byte tag, then value, lastInvoiceNumber, the time's high half and
// its low half.
Bytes WriteServerDescription(const ServerDescription& description);

}  // namespace devserver
