/*
 * Splits requests and builds replies around the fixed trailer that ends each message, and lays out
 * the server description byte by byte.
 */
#include "devserver/netcall_message.h"

#include "base/little_endian.h"

namespace devserver {
std::optional<NetCallRequest> SplitRequest(const uint8_t* message, size_t length) {
  // Must precede the subtraction, which would wrap for a shorter message.
  if (length < kTrailerSize) return std::nullopt;
  const size_t payload = length - kTrailerSize;
  // The payload is not copied: it points into `message`, which must outlive the request.
  return NetCallRequest{LoadLittle<uint32_t>(message + payload), message, payload};
}

std::array<uint8_t, kTrailerSize> ReplyTrailer(int32_t result) {
  std::array<uint8_t, kTrailerSize> trailer{};
  StoreLittle(trailer.data(), static_cast<uint32_t>(result));
  return trailer;
}

Bytes BuildReply(int32_t result, const Bytes& data) {
  Bytes reply(data);
  const auto trailer = ReplyTrailer(result);
  reply.insert(reply.end(), trailer.begin(), trailer.end());
  return reply;
}

Bytes WriteServerDescription(const ServerDescription& d) {
  Bytes bytes(kServerDescriptionSize);
  std::copy(std::begin(ServerDescription::kTag), std::end(ServerDescription::kTag), bytes.begin());
  StoreLittle(bytes.data() + 16, d.value);
  StoreLittle(bytes.data() + 20, d.lastInvoiceNumber);
  // The high half goes first, though each half is itself little-endian.
  StoreLittle(bytes.data() + 24, static_cast<uint32_t>(d.lastInvoiceTime >> 32));
  StoreLittle(bytes.data() + 28, static_cast<uint32_t>(d.lastInvoiceTime));
  return bytes;
}

}  // namespace devserver
