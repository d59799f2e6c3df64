#pragma once
// Base64 (RFC 4648, section 4): the standard alphabet, "=" padding, one line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

// The Base64 form of `count` bytes: 4 * ceil(count / 3) characters, padded
// with "=", without line breaks. No bytes give an empty text.
TRM_EXPORT std::string EncodeBase64String(const void* bytes, uint32_t count);

// The bytes of a Base64 text. The text ends at its first "=" or NUL;
// characters outside the alphabet (line breaks, blanks) are skipped. Every
// four symbols give three bytes, a last group of two or three symbols one or
// two bytes, and a lone last symbol none. An empty text gives no bytes.
TRM_EXPORT std::vector<uint8_t> DecodeBase64String(std::string_view text);
