// The profile reply as the server sends it, read by DB_ReadProfile: each
// section keeps the whole rows its count announces (or, for a count past the
// reply, the whole rows that are there), the walk stops at a short tail, the
// site records are copied only when all their bytes came, and the read gives
// 1792 exactly when a count ran past the reply.
#include <cstring>

#include "base/client_log.h"
#include "datamodel/profile.h"
#include "datamodel/testing/fake_net_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    CreateProfileTables();
    SetClientLogWriter([](const char*, const char*, bool) {});
    return true;
  }();
  (void)ready;
  std::memset(&mbrAds, 0xAB, sizeof mbrAds);
  std::memset(&mbrMar, 0xCD, sizeof mbrMar);
  testing_support::FakeNetCall server;
  server.Script(0, data, size);
  const int32_t status = DB_ReadProfile();

  size_t at = 0;
  bool malformed = false;
  int s = 0;
  for (; s < DB_Profile::kSections && !malformed && size - at >= 4; ++s) {
    uint32_t length;
    std::memcpy(&length, data + at, 4);
    at += 4;
    malformed = length > size - at;
    const size_t taken = malformed ? size - at : length;
    FUZZ_CHECK(static_cast<size_t>(db_prf[s]->count) == taken / db_prf[s]->itemSize);
    at += taken;
  }
  for (; s < DB_Profile::kSections; ++s) FUZZ_CHECK(db_prf[s]->count == 0);
  const bool ads = !malformed && size - at >= sizeof mbrAds;
  if (ads) {
    FUZZ_CHECK(std::memcmp(&mbrAds, data + at, sizeof mbrAds) == 0);
    at += sizeof mbrAds;
    if (size - at >= sizeof mbrMar) FUZZ_CHECK(std::memcmp(&mbrMar, data + at, sizeof mbrMar) == 0);
  } else {
    for (const unsigned char b : mbrAds.bytes) FUZZ_CHECK(b == 0xAB);
    for (const unsigned char b : mbrMar.bytes) FUZZ_CHECK(b == 0xCD);
  }
  FUZZ_CHECK(status == (malformed ? 1792 : 0));
  FUZZ_CHECK(server.Unscripted() == 0);
  return 0;
}
