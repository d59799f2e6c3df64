#pragma once
// Short byte strings as printable text, checked by a CRC-16: the data and its
// two check bytes, each 6 bits written as one character of a fixed alphabet
// of letters, digits, "-" and "_" (which ini files keep as they are). A text
// that is not such an encoding decodes as itself, with a flag saying so, so
// that callers accept plain values as well.
#include <cstdint>

#include "base/export.h"

// CRC-16/X-25 of `length` bytes continued from a previous result `crc` (0 to
// start): "123456789" gives 0x906E. `length` 0 returns `crc`.
TRM_EXPORT uint16_t UpdateCrc16(const void* data, uint32_t length, uint16_t crc);
// UpdateCrc16(data, length, 0) with its two bytes exchanged (0x6E90 for "123456789").
TRM_EXPORT uint16_t CalcCrc16(const void* data, uint32_t length);

// The longest data EncodeString takes.
constexpr int16_t kMaxEncodedDataLength = 32765;

// Encodes `length` bytes of `src` (of `dst` itself, in place, when `src` is
// null) into `dst` and ends it with a NUL; `length` 0 means the source's
// NUL-terminated length. An empty source gives an empty text. `dst` needs
// room for 4 * ceil((length + 2) / 3) + 1 bytes. Returns `dst`; null, with
// `dst` unchanged, when the length is negative or above
// kMaxEncodedDataLength, or the working copy cannot be allocated.
TRM_EXPORT char* EncodeString(char* dst, const char* src, int16_t length);

// Decodes the NUL-terminated text `src` (`dst` itself, in place, when `src` is
// null) into `dst`. `*ok` (when given) becomes 1 when the text was a valid
// encoding or empty, else 0, and then the text itself is copied to `dst`.
// With `length` given it receives the number of bytes written (at most
// 65535) and no NUL is added; otherwise `dst` is NUL-terminated. `dst` needs
// room for the text and its NUL. Returns `dst`, or null when the working
// buffer cannot be allocated.
TRM_EXPORT char* DecodeString(char* dst, const char* src, int32_t* ok, uint16_t* length);
