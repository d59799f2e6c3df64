#pragma once
// The fixed layouts that the NetCall client and a NetCall server share: the
// 32-byte trailer closing every NetCall message, and the byte form of the
// server description a NetCall server publishes in its peer record.
#include <cstddef>
#include <cstdint>

// Eight little-endian u32 words after the payload. Word 0 is the request code
// in a request and the result word in a reply; the others are 0 in requests
// and not read in replies.
struct NetCallTrailer {
  static constexpr size_t kSize = 32;
  static constexpr size_t kWords = 8;
  uint32_t words[kWords] = {};
};
static_assert(sizeof(NetCallTrailer) == NetCallTrailer::kSize, "the wire layout");

// The server description's byte form: this tag, then value,
// lastInvoiceNumber, the high half of lastInvoiceTime (a FILETIME) and its
// low half, each a little-endian u32.
struct ServerDescription {
  static constexpr size_t kSize = 32;
  static constexpr uint8_t kTag[16] = {0xa3, 0x9f, 0x82, 0x25, 0xb9, 0xe6, 0x1f, 0x4e,
                                       0xbe, 0x79, 0xe4, 0xcd, 0x76, 0x3b, 0xa2, 0x8e};
  uint32_t value = 0;
  uint32_t lastInvoiceNumber = 0;
  uint64_t lastInvoiceTime = 0;  // FILETIME; 0 = none given
};
static_assert(sizeof(ServerDescription::kTag) + 4 * sizeof(uint32_t) == ServerDescription::kSize,
              "the byte form");
