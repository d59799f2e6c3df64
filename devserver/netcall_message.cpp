#include "devserver/netcall_message.h"

#include "base/little_endian.h"

namespace devserver {
std::optional<NetCallRequest> SplitRequest(const uint8_t* message, size_t length) {
  if (length < kTrailerSize) return std::nullopt;
  const size_t payload = length - kTrailerSize;
  return NetCallRequest{LoadLittle<uint32_t>(message + payload), message, payload};
}

Bytes BuildReply(int32_t result, const Bytes& data) {
  Bytes reply(data.size() + kTrailerSize, 0);
  std::copy(data.begin(), data.end(), reply.begin());
  StoreLittle(reply.data() + data.size(), static_cast<uint32_t>(result));
  return reply;
}

Bytes WriteServerDescription(const ServerDescription& d) {
  Bytes bytes(kServerDescriptionSize);
  std::copy(std::begin(ServerDescription::kTag), std::end(ServerDescription::kTag), bytes.begin());
  StoreLittle(bytes.data() + 16, d.value);
  StoreLittle(bytes.data() + 20, d.lastInvoiceNumber);
  StoreLittle(bytes.data() + 24, static_cast<uint32_t>(d.lastInvoiceTime >> 32));
  StoreLittle(bytes.data() + 28, static_cast<uint32_t>(d.lastInvoiceTime));
  return bytes;
}

}  // namespace devserver
