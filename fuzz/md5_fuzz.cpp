// MD5 of outside data: the digest does not depend on how the data is cut
// into updates (the first byte gives the cut points).
#include <cstring>

#include "base/md5.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned step = data[0] + 1u;
  ++data;
  --size;
  unsigned char whole[16];
  ComputeMD5(data, static_cast<uint32_t>(size), whole);

  MD5Context context;
  MD5Init(&context);
  for (size_t at = 0, cut = step; at < size; at += cut, cut = cut * 7 % 129 + 1)
    MD5Update(&context, data + at, static_cast<uint32_t>(std::min<size_t>(cut, size - at)));
  unsigned char pieces[16];
  MD5Final(pieces, &context);
  FUZZ_CHECK(std::memcmp(whole, pieces, 16) == 0);
  const MD5Context cleared{};
  FUZZ_CHECK(std::memcmp(&context, &cleared, sizeof context) == 0);
  return 0;
}
