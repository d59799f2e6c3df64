/*
 * Splits a server reply into result and payload and delivers the payload in the form the output
 * size selects. DecodeReply reads the trailer and passes the payload on to CopyReplyData; the
 * other two functions serve callers with an error text or a failed request.
 */
#include "client/reply_copy.h"

#include <cstdlib>
#include <cstring>

#include "base/collect.h"
#include "base/long_collect.h"
#include "client/netcall_common.h"

void CopyReplyData(const void* data, uint32_t length, void* output, uint32_t outputSize) {
  if (length == 0 || output == nullptr) return;
  // This test has to come first, because 0xFFFFFFFF also lies in the collection range below.
  if (outputSize == kOutputAllocated) {
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
    // Without memory the caller's pointer stays as it was.
    if (block == nullptr) return;
    std::memcpy(block, data, length);
    block[length] = 0;
    *static_cast<void**>(output) = block;
  } else if (outputSize >= kOutputCollection) {
    const int recordLength = static_cast<int>(outputSize - kOutputCollection);
    auto* collection = static_cast<TLCollect*>(output);
    if (collection->maxChunks == 1)
      static_cast<TCollect*>(collection)->SetBytes(data, length, 0, recordLength);
    else
      collection->SetBytes(data, length, 0, recordLength);
  } else {
    std::memcpy(output, data, std::min(length, outputSize));
  }
}

bool DecodeReply(const CMessageBuffer& reply, void* output, uint32_t outputSize, int32_t& result,
                 const uint8_t** data, uint32_t* length) {
  const TrailerView view = ReadTrailer(reply);
  if (!view.valid) return false;
  result = static_cast<int32_t>(view.trailer.words[0]);
  if (data != nullptr) *data = view.payload;
  if (length != nullptr) *length = view.payloadLength;
  // For a negative result the payload is still reachable through `data` and `length`, so a caller
  // can read an error's text without its output being overwritten.
  if (result >= 0) CopyReplyData(view.payload, view.payloadLength, output, outputSize);
  return true;
}

std::string ServerText(const uint8_t* data, uint32_t length) {
  if (length == 0) return {};
  const auto* text = reinterpret_cast<const char*>(data);
  const void* end = std::memchr(text, 0, length);
  return std::string(text, end ? static_cast<const char*>(end) - text : length);
}

void ZeroOrdinaryOutput(void* output, uint32_t outputSize) {
  if (output != nullptr && outputSize != 0 && outputSize < kOutputCollection)
    std::memset(output, 0, outputSize);
}
