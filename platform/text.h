#pragma once
// Text conversions between the three encodings the system meets: narrow text
// is Windows-1252 (records, wire, ini files, logs), wide text is UTF-16
// (char16_t), and the Linux edge (console, file names) is UTF-8.
#include <string>
#include <string_view>

#include "base/export.h"


namespace platform TRM_EXPORT {

// A Windows-1252 byte as UTF-16; the five unassigned bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the same-valued C1 controls, as Windows does.
char16_t W1252ToUtf16(unsigned char byte);
// A UTF-16 unit as Windows-1252, or '?' when the code page has no such character.
char Utf16ToW1252(char16_t unit);

std::u16string W1252ToUtf16(std::string_view text);
std::string Utf16ToW1252(std::u16string_view text);   // unmappable -> '?'
std::u16string Utf8ToUtf16(std::string_view text);    // malformed -> U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);    // lone surrogate -> U+FFFD
std::string W1252ToUtf8(std::string_view text);
std::string Utf8ToW1252(std::string_view text);       // unmappable -> '?'

// Case of single characters and texts, as Windows converts them for French
// (letters with accents included; the sharp s and the mu stay as they are).
char LowerW1252(char c);
char UpperW1252(char c);
char16_t LowerUtf16(char16_t c);
char16_t UpperUtf16(char16_t c);
std::string LowerW1252(std::string_view text);
std::string UpperW1252(std::string_view text);
std::u16string LowerUtf16(std::u16string_view text);
std::u16string UpperUtf16(std::u16string_view text);

}  // namespace platform
