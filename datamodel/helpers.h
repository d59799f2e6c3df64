#pragma once
// Small exported helpers of the data model: version numbers, bytes as
// hexadecimal text, the workstation's name in a record field, month lengths.
#include <cstdint>

#include "base/export.h"

extern "C" {

// "a.b.c.d" (the first 31 characters) as a * 100000000 + b * 1000000 +
// c * 100 + d: b and d above 99 count as 99, c above 9999 as 9999, negative
// parts as 1, missing ones as 0; a value beyond INT32_MAX is INT32_MAX.
TRM_EXPORT int32_t VersionFromStr(const char* text);

// Each of `count` bytes as two upper-case hexadecimal digits, then the NUL:
// `text` holds 2 * count + 1 characters.
TRM_EXPORT void WriteArray(const void* bytes, int32_t count, char* text);
// Zeroes `size` bytes, then fills them from pairs of hexadecimal digits of
// the text (0-9, A-F; any other character counts as 0) until they are full or
// the text ends; a last lone digit is not read.
TRM_EXPORT void ReadArray(void* bytes, int32_t size, const char* text);

// The workstation's name, right-trimmed, in a field of `size` bytes (at most
// size - 1 characters, zeros after); `session`, when given, receives the
// session id, 0 here.
TRM_EXPORT void CopyPosteName(char* field, uint32_t* session, int32_t size);

// Days of the month (0 for a month outside 1-12).
TRM_EXPORT int32_t MaxDay(int32_t month, int32_t year);

}  // extern "C"
