/*
 * Fetches answers of unknown length as a collection of single bytes, then hands over the
 * collection or a vector copy of it.
 */
#include "client/netcall_bytes.h"

namespace {

int32_t CallIntoCollection(const NetCallFunction& call, uint32_t code, const void* input, uint32_t inputSize,
                           TCollect& answer) {
  answer.SetCount(0);
  // The 1 added to the marker is the record size, so the collection's count is the number of
  // bytes.
  const int32_t result = call(code, input, inputSize, &answer, netcall::kOutputCollect + 1);
  // Drops what may have arrived before the failure.
  if (result < 0) answer.SetCount(0);
  return result;
}

}  // namespace

int32_t CallForBytes(const NetCallFunction& call, uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer) {
  TCollect bytes(1, 0, 0);
  const int32_t result = CallIntoCollection(call, code, input, inputSize, bytes);
  const auto* first = reinterpret_cast<const unsigned char*>(bytes.At(0));
  // Copied because the collection ends with this function.
  answer.assign(first, first + bytes.count);
  return result;
}

int32_t CallForBytes(uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer) {
  return CallForBytes(&DbNetCall, code, input, inputSize, answer);
}

int32_t CallForBytes(uint32_t code, const void* input, uint32_t inputSize, TCollect& answer) {
  return CallIntoCollection(&DbNetCall, code, input, inputSize, answer);
}
