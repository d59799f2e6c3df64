#include "client/netcall_bytes.h"

#include <cstring>

#include "base/collect.h"

int32_t CallForBytes(const NetCallFunction& call, uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer) {
  TCollect bytes(1, 0, 0);
  const int32_t result = call(code, input, inputSize, &bytes, netcall::kOutputCollect + 1);
  answer.assign(static_cast<size_t>(result >= 0 ? bytes.count : 0), 0);
  if (!answer.empty()) std::memcpy(answer.data(), bytes.At(0), answer.size());
  return result;
}

int32_t CallForBytes(uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer) {
  return CallForBytes(&DbNetCall, code, input, inputSize, answer);
}
