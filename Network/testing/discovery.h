#pragma once
// The discovery datagrams that tests send or compare, written by the
// library's own writers.
#include <cstdint>
#include <string>
#include <vector>

#include "Network/discovery_datagram.h"

namespace nettest {

inline std::vector<uint8_t> RequestDatagram(const std::u16string& name) {
  std::vector<uint8_t> bytes;
  TVectorWriter writer(bytes);
  WriteDiscoverRequest(writer, DiscoverRequest{name});
  return bytes;
}

inline std::vector<uint8_t> ReplyDatagram(const DiscoverReply& reply) {
  std::vector<uint8_t> bytes;
  TVectorWriter writer(bytes);
  WriteDiscoverReply(writer, reply);
  return bytes;
}

}  // namespace nettest
