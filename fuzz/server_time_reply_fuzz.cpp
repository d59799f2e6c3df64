// The server's 0x20066 reply (192 bytes; a shorter input is padded with
// zeros): used only when its times and biases are in range, and then every
// text made of it is bounded: the zone name at most 63 bytes, each clock
// piece within its width.
#include <cstring>

#include "client/clock_state.h"
#include "client/time_confirm_dialog.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServerTimeReply reply;
  std::memset(&reply, 0, sizeof reply);
  std::memcpy(&reply, data, std::min(size, sizeof reply));
  if (!ServerTimeReplyInRange(reply)) return 0;
  FUZZ_CHECK(ZoneNameText(reply.zone).size() <= 63);
  FUZZ_CHECK(FormatZoneName(reply.zone).size() <= 4 + 8 + 63);
  FUZZ_CHECK(FormatZoneTime(reply.serverTime, reply.zone).size() < 64);
  const std::vector<TimeSegment> segments = BuildTimeSegments(reply.serverTime, reply.zone);
  FUZZ_CHECK(segments.size() == 13);
  for (size_t k = 0; k < 12; ++k) FUZZ_CHECK(segments[k].text.size() <= 8);
  return 0;
}
