#pragma once
// Formatting with the directives of the Windows wsprintf family, into a
// caller's buffer. Narrow text is Windows-1252.
//
// A directive is %[-][#][0][width][.precision][h|l]type with type c, C, d, i,
// u, x, X, s, S or p, or %% for a percent sign. As on Windows a long (`l`)
// is 32 bits, so 32-bit values go with %ld, %lu and %lx; `h` makes c and s
// narrow and d, i, u, x short; `l` makes them wide (char16_t); C and S are
// the wide forms. Precision limits the characters of a string and sets the
// least digits of a number; "#" puts "0x" before hexadecimal; %p prints an
// address as zero-padded upper-case hexadecimal. There are no floats, no "*"
// and no %n; another type character is written as it stands.
#include <cstdarg>
#include <cstdint>

#include "base/export.h"

// Formats into `buffer` of `size` characters (at least 1): the output is cut
// at size - 1 characters and always terminated. Returns the characters written.
TRM_EXPORT uint32_t FormatWindowsVa(char* buffer, uint32_t size, const char* format, va_list args);
