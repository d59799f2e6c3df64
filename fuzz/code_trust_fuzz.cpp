// The trust block check: the input is a received code file (content, then
// the 112-byte block). Without a public key a signature is never taken as
// checked; an image taken as trusted has a block that names its own length.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/code_trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsetenv("TRM_UPDATE_KEY_FILE");
  FUZZ_CHECK(platform::CheckCodeImage(data, size, platform::SignatureRule::kRequired) !=
             platform::TrustResult::kTrusted);
  if (platform::CheckCodeImage(data, size, platform::SignatureRule::kWhenKeySet) == platform::TrustResult::kTrusted) {
    FUZZ_CHECK(size >= sizeof(platform::CodeTrustBlock));
    uint64_t length = 0;
    std::memcpy(&length, data + size - sizeof(platform::CodeTrustBlock) + 96, 8);
    FUZZ_CHECK(length == size - sizeof(platform::CodeTrustBlock));
  }
  return 0;
}
