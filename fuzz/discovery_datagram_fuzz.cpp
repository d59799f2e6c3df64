// Discovery datagrams from outside bytes (the first byte picks a request or
// a reply). A request read is written again as the very bytes it was read
// from when its name holds no zero unit; a reply holds at most one record
// per 36 bytes and, when its records are all version 2, reads back the same
// once written; memory grows only with the data actually there.
#include <vector>

#include "Network/discovery_datagram.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckRequest(const uint8_t* data, size_t size) {
  DiscoverRequest request;
  try {
    request = ReadDiscoverRequest(data, size);
  } catch (const SpecialFNs::ArchiveException&) {
    return;
  }
  std::vector<uint8_t> written;
  TVectorWriter writer(written);
  WriteDiscoverRequest(writer, request);
  FUZZ_CHECK(written.size() <= size);
  const uint32_t count = data[16] | uint32_t{data[17]} << 8 | uint32_t{data[18]} << 16 | uint32_t{data[19]} << 24;
  if (count == request.name.size()) FUZZ_CHECK(std::vector<uint8_t>(data, data + written.size()) == written);
}

void CheckReply(const uint8_t* data, size_t size) {
  DiscoverReply reply;
  try {
    reply = ReadDiscoverReply(data, size);
  } catch (const SpecialFNs::ArchiveException&) {
    return;
  }
  FUZZ_CHECK(reply.records.size() <= size / 36);
  for (const PeerInfo& record : reply.records)
    if (record.version < PeerInfo::kVersion) return;  // written with fields its reader skips
  std::vector<uint8_t> written;
  TVectorWriter writer(written);
  WriteDiscoverReply(writer, reply);
  const DiscoverReply again = ReadDiscoverReply(written.data(), written.size());
  FUZZ_CHECK(again.name == reply.name && again.records == reply.records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PeakScope memory;
  if (data[0] & 1)
    CheckReply(data + 1, size - 1);
  else
    CheckRequest(data + 1, size - 1);
  FUZZ_CHECK(memory.Growth() <= (int64_t{1} << 20) + 64 * static_cast<int64_t>(size));
  return 0;
}
