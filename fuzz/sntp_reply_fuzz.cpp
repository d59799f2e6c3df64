// An SNTP reply as a time server sends it, after the 8 transmit-time bytes of
// our request: accepted only when it echoes them, and then its times are
// finite seconds within two NTP eras.
#include <cmath>
#include <cstring>

#include "client/sntp_query.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint8_t sent[8];
  std::memcpy(sent, data, 8);
  const auto times = DecodeSntpReply(std::span(data + 8, size - 8), NtpTimestampBits(sent));
  if (!times) return 0;
  FUZZ_CHECK(size - 8 >= sizeof(NtpPacket));
  FUZZ_CHECK(std::memcmp(data + 8 + 24, sent, 8) == 0);
  for (const double t : {times->receive, times->transmit})
    FUZZ_CHECK(std::isfinite(t) && t >= 0 && t < 2 * 4294967296.0);
  FUZZ_CHECK(times->transmit > 0);
  return 0;
}
