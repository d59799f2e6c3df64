#include "devserver/netcall_message.h"

#include "base/little_endian.h"

namespace devserver {
namespace {

constexpr uint8_t kDescriptionTag[16] = {0xa3, 0x9f, 0x82, 0x25, 0xb9, 0xe6, 0x1f, 0x4e,
                                         0xbe, 0x79, 0xe4, 0xcd, 0x76, 0x3b, 0xa2, 0x8e};

}  // namespace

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
  std::copy(std::begin(kDescriptionTag), std::end(kDescriptionTag), bytes.begin());
  StoreLittle(bytes.data() + 16, d.value);
  StoreLittle(bytes.data() + 20, d.lastInvoiceNumber);
  StoreLittle(bytes.data() + 24, static_cast<uint32_t>(d.lastInvoiceTime >> 32));
  StoreLittle(bytes.data() + 28, static_cast<uint32_t>(d.lastInvoiceTime));
  return bytes;
}

}  // namespace devserver
