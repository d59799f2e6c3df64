// The shared memory of a "mem" connection, as the other process may have
// written it: a channel header (its first 12 bytes, then a capacity from the
// next 4) and a connect manager's record (the first 2052 bytes). A header
// the decoder takes describes bytes inside the data area; a posted name it
// takes is shorter than the slot, and one fit to name a pair stays inside
// the namespace.
#include <algorithm>
#include <cstring>
#include <string>

#include "Network/shm_channel.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t capacity = CConnectionMemory::CMemoryChannel::kDataSize;
  if (size >= 16) std::memcpy(&capacity, data + 12, 4);
  PendingBlock block;
  if (DecodeChannelHeader({data, size}, capacity, block)) {
    FUZZ_CHECK(block.length > 0 && block.length <= capacity);
    FUZZ_CHECK(block.offset < block.length);
    // What a read of any size takes stays inside the data area.
    const uint32_t count = std::min<uint32_t>(capacity, block.length - block.offset);
    FUZZ_CHECK(uint64_t{block.offset} + count <= capacity);
  }

  ProtocolMemory::ConnectRecord record{};
  std::memcpy(&record, data, std::min(size, sizeof record));
  const std::u16string name = ProtocolMemory::DecodePostedName(record);
  FUZZ_CHECK(name.size() < ProtocolMemory::kPostedNameUnits);
  FUZZ_CHECK(name.find(u'\0') == std::u16string::npos);
  if (ProtocolMemory::IsValidPostedName(name)) {
    const std::string file = platform::Utf16ToUtf8(name);
    FUZZ_CHECK(file.find('/') == std::string::npos && file.find("..") == std::string::npos);
    FUZZ_CHECK(file.size() <= 200);
  }
  return 0;
}
