// A NetCall reply as the server sends it (the payload, then the 32-byte
// trailer), decoded into each of the four output forms: what is written
// stays within the output and the payload, an allocated copy ends with its
// 0 byte, and a collection gets no more records than the payload holds.
#include <cstdlib>
#include <cstring>

#include "base/collect.h"
#include "base/long_collect.h"
#include "client/reply_copy.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CMessageBuffer reply;
  if (size > 0) reply.Append(data, static_cast<uint32_t>(size));
  int32_t result = 0;
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  char buffer[8] = {};
  if (!DecodeReply(reply, buffer, sizeof buffer, result, &payload, &length)) {
    FUZZ_CHECK(size < 32);
    return 0;
  }
  FUZZ_CHECK(length == size - 32);
  FUZZ_CHECK(ServerText(payload, length).size() <= length);
  if (result < 0) return 0;

  void* block = nullptr;
  FUZZ_CHECK(DecodeReply(reply, &block, kOutputAllocated, result, nullptr, nullptr));
  FUZZ_CHECK((block == nullptr) == (length == 0));
  if (block != nullptr) {
    FUZZ_CHECK(std::memcmp(block, payload, length) == 0);
    FUZZ_CHECK(static_cast<const char*>(block)[length] == 0);
  }
  std::free(block);

  const uint32_t record = 1 + (length % 7);
  TCollect shortList(5, 0, 0);
  FUZZ_CHECK(DecodeReply(reply, &shortList, kOutputCollection + record, result, nullptr, nullptr));
  FUZZ_CHECK(static_cast<uint32_t>(shortList.count) == length / record);
  TLCollect longList(5, 0, 0, 16);
  FUZZ_CHECK(DecodeReply(reply, &longList, kOutputCollection + record, result, nullptr, nullptr));
  FUZZ_CHECK(static_cast<uint32_t>(longList.count) <= (length + record - 1) / record);
  return 0;
}
