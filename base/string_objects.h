#pragma once
// Helpers that build string objects (std::string, Windows-1252): printf-style
// formatting, replacement, upper case without accents, trims by a set.
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

// printf into a new string: the length is measured first, then the text is
// formatted into a scratch buffer of that length + 1 and copied. A format that
// yields nothing (or cannot be formatted) gives an empty string. The second
// form reuses the caller's scratch buffer across calls.
TRM_EXPORT std::string FormatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
TRM_EXPORT std::string FormatString(std::vector<char>& scratch, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The core of both, on an argument list.
TRM_EXPORT void FormatStringV(std::string& result, std::vector<char>& scratch,
                              const char* format, va_list arguments);

// Replaces every occurrence of `from` in `text` by `to`, searching on behind
// each replacement (a replacement is never searched again); nothing when
// `from` is empty.
TRM_EXPORT void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// `text` upper-cased as Windows does it, then with its accents removed
// (ConvertDiacritic): "Élève" gives "ELEVE".
TRM_EXPORT std::string UpperNoDiacritic(std::string_view text);

// A copy without the leading (trailing) characters that occur in `set`; empty
// when every character is in `set`. One after the other they give TrimChars.
TRM_EXPORT std::string TrimLeftChars(std::string_view text, std::string_view set);
TRM_EXPORT std::string TrimRightChars(std::string_view text, std::string_view set);
// A copy without leading and trailing spaces (character 32 only).
TRM_EXPORT std::string TrimSpaces(std::string_view text);
