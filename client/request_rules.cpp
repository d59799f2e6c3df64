/*
 * Answers two questions about a request from its code alone: whether it needs a login, and whether
 * it may be sent again after the connection was lost. Both look at the class byte, and the second
 * also consults a list of single codes.
 */
#include "client/request_rules.h"

#include <algorithm>
#include <array>

namespace {

// Bits 16 to 23: 0x20007 gives 2 and 0xF0000 + 3 gives 0x0F.
uint32_t ClassOf(uint32_t code) { return (code >> 16) & 0xFF; }

// Inserts, updates, deletes, SQL texts and server files.
constexpr std::array<uint32_t, 5> kNoResendClasses = {0x06, 0x07, 0x08, 0x17, 0x1A};

// Sorted, for the binary search.
constexpr std::array<uint32_t, 65> kNoResendCodes = {
    0x20007, 0x20008, 0x20022, 0x20026, 0x2002F, 0x20062, 0x20070,
    0xF0000 + 3,   0xF0000 + 4,   0xF0000 + 5,   0xF0000 + 8,   0xF0000 + 9,   0xF0000 + 10,
    0xF0000 + 27,  0xF0000 + 40,  0xF0000 + 41,  0xF0000 + 87,  0xF0000 + 94,  0xF0000 + 99,
    0xF0000 + 100, 0xF0000 + 108, 0xF0000 + 110, 0xF0000 + 120, 0xF0000 + 121, 0xF0000 + 130,
    0xF0000 + 131, 0xF0000 + 132, 0xF0000 + 133, 0xF0000 + 134, 0xF0000 + 135, 0xF0000 + 153,
    0xF0000 + 160, 0xF0000 + 163, 0xF0000 + 170, 0xF0000 + 177, 0xF0000 + 186, 0xF0000 + 194,
    0xF0000 + 195, 0xF0000 + 202, 0xF0000 + 212, 0xF0000 + 213, 0xF0000 + 221, 0xF0000 + 222,
    0xF0000 + 230, 0xF0000 + 231, 0xF0000 + 237, 0xF0000 + 241, 0xF0000 + 255, 0xF0000 + 260,
    0xF0000 + 269, 0xF0000 + 278, 0xF0000 + 279, 0xF0000 + 296, 0xF0000 + 309, 0xF0000 + 322,
    0xF0000 + 332, 0xF0000 + 333, 0xF0000 + 343, 0xF0000 + 349, 0xF0000 + 351, 0xF0000 + 353,
    0xF0000 + 362, 0xF0000 + 381, 0xF0000 + 397, 0xF0000 + 398,
};
// A code added out of order stops the build here; otherwise the binary search could miss entries,
// and those requests would be sent twice.
static_assert(std::is_sorted(kNoResendCodes.begin(), kNoResendCodes.end()));

}  // namespace

bool ClassNeedsLogin(uint32_t code) {
  const uint32_t requestClass = ClassOf(code);
  return requestClass != 0x00 && requestClass != 0x02 && requestClass != 0x1A;
}

// 0x60001 is refused by its class and 0x20007 by the list, while 0x20015 is in neither and may be
// repeated.
bool MayRetryAfterLoss(uint32_t code) {
  if (std::find(kNoResendClasses.begin(), kNoResendClasses.end(), ClassOf(code)) != kNoResendClasses.end())
    return false;
  return !std::binary_search(kNoResendCodes.begin(), kNoResendCodes.end(), code);
}
