// A file read as a PE image for its version block: the block, when there is
// one, lies within the file and is at most kMaxVersionBlock bytes; the
// "FileVersion" value found in any bytes stays within its room.
#include <string>

#include "client/pe_version.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto block = ReadVersionBlock(MemoryBytes(bytes))) {
    FUZZ_CHECK(block->size() <= size);
    FUZZ_CHECK(block->size() <= kMaxVersionBlock);
    FUZZ_CHECK(FindFileVersion(*block, 32).size() <= 31);
  }
  for (const size_t room : {size_t{0}, size_t{1}, size_t{32}})
    FUZZ_CHECK(FindFileVersion(bytes, room).size() <= (room ? room - 1 : 0));
  return 0;
}
