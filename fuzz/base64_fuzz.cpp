// Base64: a text decodes to at most three bytes per four characters; the
// bytes encoded again decode to themselves, and a text the encoder wrote
// decodes to the bytes it came from.
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<uint8_t> bytes = DecodeBase64String(text);
  FUZZ_CHECK(bytes.size() <= size / 4 * 3 + 2);

  const std::string encoded = EncodeBase64String(bytes.data(), static_cast<uint32_t>(bytes.size()));
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  FUZZ_CHECK(DecodeBase64String(encoded) == bytes);

  // The input as bytes.
  const std::string ofInput = EncodeBase64String(data, static_cast<uint32_t>(size));
  FUZZ_CHECK(DecodeBase64String(ofInput) == std::vector<uint8_t>(data, data + size));
  return 0;
}
