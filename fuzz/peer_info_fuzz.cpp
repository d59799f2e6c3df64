// Peer records and record lists from outside bytes (the first byte picks
// which). A record read is written again as at most the bytes read (exactly
// them for a version-2 record whose texts hold no zero unit) and reads back
// the same; memory grows only with the data actually there.
#include <vector>

#include "Network/peer_info.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> Written(const PeerInfo& record) {
  std::vector<uint8_t> bytes;
  TVectorWriter writer(bytes);
  record.Write(writer);
  return bytes;
}

void CheckRecord(const uint8_t* data, size_t size) {
  PeerInfo record(PeerInfo::Blank{});
  TBufferReader reader(data, static_cast<uint32_t>(size));
  try {
    record.Read(reader);
  } catch (const SpecialFNs::ArchiveException&) {
    return;
  }
  const std::vector<uint8_t> written = Written(record);
  const uint32_t consumed = reader.GetPosition();
  if (record.version >= PeerInfo::kVersion) {
    FUZZ_CHECK(written.size() <= consumed);
    if (written.size() == consumed)
      FUZZ_CHECK(std::vector<uint8_t>(data, data + consumed) == written);
  }
  PeerInfo again(PeerInfo::Blank{});
  TVectorReader back(written);
  again.Read(back);
  FUZZ_CHECK(back.GetPosition() == written.size() || record.version < PeerInfo::kVersion);
  if (record.version >= PeerInfo::kVersion) FUZZ_CHECK(again == record);
}

void CheckList(const uint8_t* data, size_t size) {
  TBufferReader reader(data, static_cast<uint32_t>(size));
  std::vector<PeerInfo> records;
  try {
    records = ReadPeerInfoList(reader);
  } catch (const SpecialFNs::ArchiveException&) {
    return;
  }
  FUZZ_CHECK(records.size() <= size);
  // A record below version 2 is written with the fields its reader skips:
  // only lists of version-2 records read back.
  for (const PeerInfo& record : records)
    if (record.version < PeerInfo::kVersion) return;
  std::vector<uint8_t> written;
  TVectorWriter writer(written);
  WritePeerInfoList(writer, records);
  TVectorReader back(written);
  FUZZ_CHECK(ReadPeerInfoList(back) == records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::PeakScope memory;
  if (data[0] & 1)
    CheckList(data + 1, size - 1);
  else
    CheckRecord(data + 1, size - 1);
  // Records, texts and lists hold what was read; the written copies and one
  // read chunk per text come on top.
  FUZZ_CHECK(memory.Growth() <= (int64_t{1} << 20) + 64 * static_cast<int64_t>(size));
  return 0;
}
