#pragma once
// Identifier codes and their check keys: practitioner and accident numbers
// (Code12, Code12A), social-security numbers (Code97) and compound search
// keys. The product codes are static members of DrProduit (records.h).
//
// Fields: Code12 is 10 bytes (8 digits, the key, a NUL); Code12A 12 bytes (10
// characters, the key, a NUL; an 8-character code takes the Code12 layout);
// Code97 16 bytes (13 characters, two key digits, a NUL), or the text as
// typed (up to 15 characters) when it is no valid code. Fields are read
// within their size, NUL or not.
//
// Scanners return 0 for a code with its key, 1 for an empty text, -2 for
// anything else. The exported printers write into buffers of kCodeTextSize
// bytes; the library's own code uses the sized forms taking std::span.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/export.h"
#include "base/packed_date.h"

constexpr std::size_t kCodeTextSize = 24;
constexpr std::size_t kCode12Size = 10;
constexpr std::size_t kCode12ASize = 12;
constexpr std::size_t kCode97Size = 16;

extern "C" {

// The key of the 8 digits at `code`: with a date and a mode other than 1 the
// last digit of the date's day, else the Luhn-style key. Writes the key at 8
// and a NUL at 9.
TRM_EXPORT void DB_CalcKey12(char* code, TPackedDate date, int32_t mode);
// The characters of `text` above the blank, up to 8, then the key
// (DB_CalcKey12). 1 empty, -2 short (zeros after) or not all digits (no key).
TRM_EXPORT int32_t DB_ScanCode12(char* field, const char* text, TPackedDate date, int32_t mode);
// 1 when the first 9 characters above the blank are digits and the ninth is
// the key of the first eight, else 0.
TRM_EXPORT int32_t DB_CheckKey12(const char* text);
// With `text`: "XX X XXXXX" there and the key alone in `key`; without:
// "XX X XXXXX K" in `key`. Empty texts for an empty field. Returns the text
// written (text, or key without it).
TRM_EXPORT char* DB_PrintCode12(const char* field, char* text, char* key);

// The key of the 10 characters at `code`, at 10, and a NUL at 11.
TRM_EXPORT void DB_CalcKey12A(char* code);
// The characters above the blank, non-digits lowered by 16 (A to I read 1 to
// 9): 8 of them take the Code12 key, 10 the Code12A key (0); none gives 1;
// any other count keeps the first 11 with zeros after (-2). At most 12 bytes.
TRM_EXPORT int32_t DB_ScanCode12A(char* field, const char* text);
// `key` the field's last character alone (empty for an empty field), `text`
// its first 10 characters.
TRM_EXPORT void DB_PrintCode12A(const char* field, char* text, char* key);

// 97 - n mod 97 (01 to 97) of the number n of the first 13 digits, at 13 and
// 14, and a NUL at 15.
TRM_EXPORT void DB_CalcKey97(char* code);
// The first 13 characters above the blank and their key; one 'A' or 'B'
// right after a '2' (Corsica) is kept, the key reading "2A" as 19 and "2B"
// as 18. Fewer characters, or other non-digits: the text as typed, -2.
TRM_EXPORT int32_t DB_ScanCode97(char* field, const char* text);
// A valid field as "X XX XX XX XXX XXX" in `text` and the key in `key`, or
// without `text` "X XX XX XX XXX XXX KK" in `key`; any other field as it is,
// the key empty. Empty texts for an empty field.
TRM_EXPORT void DB_PrintCode97(const char* field, char* text, char* key);

// A search key of two texts: `a` with each run of characters below 33 cut to
// its first, one blank unless `a` ended with one, `b` without its leading
// blanks and runs cut the same way; at most `size` characters (-1: no limit)
// without a trailing blank, then zeros up to key[size] (the buffer holds
// size + 1 bytes; with -1, the key and its NUL). Returns the length of the
// first part with its blank.
TRM_EXPORT int32_t MakeCompKey(char* key, const char* a, const char* b, int32_t size);

}  // extern "C"

namespace codes {

// Sized forms of the printers: each text is cut to its span.
TRM_EXPORT void PrintCode12(const char* field, std::span<char> text, std::span<char> key);
TRM_EXPORT void PrintCode12Combined(const char* field, std::span<char> out);
TRM_EXPORT void PrintCode12A(const char* field, std::span<char> text, std::span<char> key);
TRM_EXPORT void PrintCode97(const char* field, std::span<char> text, std::span<char> key);
TRM_EXPORT void PrintCode97Combined(const char* field, std::span<char> out);
// MakeCompKey into `key`: at most `limit` characters and always within
// key.size() - 1, zeros to the end of the span.
TRM_EXPORT int32_t MakeCompKey(std::span<char> key, const char* a, const char* b, std::size_t limit);

}  // namespace codes
