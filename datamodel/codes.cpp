/*
 * Scans typed identifier codes into fixed-size fields, computes their check keys, and prints
 * fields back in groups. Scanners zero the field, gather the characters above the blank, and add
 * the key when the count and characters fit. The exported printers wrap the caller's buffers in
 * spans and pass them to the sized forms in `codes`, which read a field within its size and cut
 * the output to its span. MakeCompKey stands apart and joins two texts into one search key.
 */
#include "datamodel/codes.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/bounded_text.h"

namespace {

constexpr std::size_t kCode12Digits = 8;
constexpr std::size_t kCode12ADigits = 10;
constexpr std::size_t kCode97Digits = 13;
// One less than the field size, so the zeroed last byte still ends the text.
constexpr std::size_t kCode97TypedLimit = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The cast makes bytes above 127 count as characters; with a signed char they would be negative
// and be skipped as blanks.
bool IsAboveBlank(char c) { return static_cast<unsigned char>(c) > ' '; }
int Digit(char c) { return c - '0'; }

std::string_view FieldText(const char* field, std::size_t size) { return {field, strnlen(field, size)}; }

// s = sum of d[2i] and of the digit sums of 2 d[2i+1] over `pairs` pairs;
// the key is (10 - s mod 10) mod 10.
char LuhnKey(const char* code, int pairs) {
  // For 12345678 the sum is 1+4 + 3+8 + 5+(1+2) + 7+(1+6) = 38, so the key is 10 - 8 = 2.
  int sum = 0;
  for (int i = 0; i < pairs; ++i) {
    const int doubled = 2 * Digit(code[2 * i + 1]);
    sum += Digit(code[2 * i]) + doubled / 10 + doubled % 10;
  }
  sum %= 10;
  // Characters below '0' count as negative digits and C++ keeps the sign of a remainder; adding 10
  // keeps the key within '0' to '9'.
  if (sum < 0) sum += 10;
  return static_cast<char>('0' + (10 - sum) % 10);
}

// The characters of `chars` in groups of the given sizes, a blank between
// groups, as far as the characters go.
void AppendGrouped(BoundedText& out, std::string_view chars, std::initializer_list<std::size_t> groups) {
  std::size_t at = 0;
  for (std::size_t group : groups) {
    // Stopping here avoids a trailing blank and keeps substr within the text: "1234" in groups 2,
    // 1, 5 gives "12 3 4".
    if (at >= chars.size()) break;
    if (at > 0) out.Append(' ');
    out.Append(chars.substr(at, group));
    at += group;
  }
}

// A Code97 field's first 13 characters: whether they form a code (digits,
// with at most one Corsican letter right after a '2').
bool IsCode97(std::string_view chars) {
  // The length is not checked: an empty or short run of digits passes too. The scanner tests the
  // count itself, and the printers thereby show an empty field as empty texts.
  int others = 0;
  bool corsican = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (IsDigit(chars[i])) continue;
    ++others;
    if ((chars[i] == 'A' || chars[i] == 'B') && i > 0 && chars[i - 1] == '2') corsican = true;
  }
  return others == 0 || (others == 1 && corsican);
}

void Key97(const char* digits, char* key) {
  uint64_t n = 0;
  for (std::size_t i = 0; i < kCode97Digits; ++i)
    n = n * 10 + static_cast<uint64_t>(static_cast<int64_t>(Digit(digits[i])));  // wraps, never overflows
  // The result runs from 1 to 97, so a multiple of 97 gets the key 97 and not 00. Both digits are
  // written, 8 becoming "08".
  const unsigned value = 97 - static_cast<unsigned>(n % 97);
  key[0] = static_cast<char>('0' + value / 10);
  key[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void DB_CalcKey12(char* code, TPackedDate date, int32_t mode) {
  // With the 31st as date and a mode other than 1, the key is '1' whatever the digits are.
  code[8] = date != 0 && mode != 1 ? static_cast<char>('0' + Day(date) % 10) : LuhnKey(code, 4);
  code[9] = 0;
}

int32_t DB_ScanCode12(char* field, const char* text, TPackedDate date, int32_t mode) {
  std::memset(field, 0, kCode12Size);
  std::size_t taken = 0;
  bool digits = true;
  // Reading stops at the eighth character, so a key typed after it is ignored and computed afresh.
  for (const char* c = text; c && *c && taken < kCode12Digits; ++c) {
    if (!IsAboveBlank(*c)) continue;
    digits = digits && IsDigit(*c);
    field[taken++] = *c;
  }
  if (taken == 0) return 1;
  // The characters taken so far stay in the field, so the caller can show what was typed.
  if (taken < kCode12Digits || !digits) return -2;
  DB_CalcKey12(field, date, mode);
  return 0;
}

int32_t DB_CheckKey12(const char* text) {
  char code[kCode12Size] = {};
  std::size_t taken = 0;
  for (const char* c = text; c && *c && taken < 9; ++c) {
    if (!IsAboveBlank(*c)) continue;
    if (!IsDigit(*c)) return 0;
    code[taken++] = *c;
  }
  // Just the computed key is accepted. For 12345678 that is 2, so the same code with the key 1
  // taken from a date fails.
  return taken == 9 && LuhnKey(code, 4) == code[8] ? 1 : 0;
}

char* DB_PrintCode12(const char* field, char* text, char* key) {
  if (!text) {
    codes::PrintCode12Combined(field, std::span(key, kCodeTextSize));
    return key;
  }
  codes::PrintCode12(field, std::span(text, kCodeTextSize), std::span(key, kCodeTextSize));
  return text;
}

void DB_CalcKey12A(char* code) {
  code[10] = LuhnKey(code, 5);
  code[11] = 0;
}

int32_t DB_ScanCode12A(char* field, const char* text) {
  std::memset(field, 0, kCode12ASize);
  std::size_t count = 0;
  for (const char* c = text; c && *c; ++c) {
    if (!IsAboveBlank(*c)) continue;
    // 'A' is 65 and 65 - 16 = 49 is '1'. Storing stops at 11 characters while counting goes on, so
    // a text of 14 is rejected by its count without overrunning the field.
    if (count < kCode12ASize - 1) field[count] = IsDigit(*c) ? *c : static_cast<char>(*c - 16);
    ++count;
  }
  if (count == 0) return 1;
  if (count == kCode12Digits) {
    DB_CalcKey12(field, 0, 0);
    return 0;
  }
  if (count == kCode12ADigits) {
    DB_CalcKey12A(field);
    return 0;
  }
  return -2;
}

void DB_PrintCode12A(const char* field, char* text, char* key) {
  codes::PrintCode12A(field, std::span(text, kCodeTextSize), std::span(key, kCodeTextSize));
}

void DB_CalcKey97(char* code) {
  Key97(code, code + kCode97Digits);
  code[15] = 0;
}

int32_t DB_ScanCode97(char* field, const char* text) {
  std::memset(field, 0, kCode97Size);
  // The characters are gathered aside because an invalid text goes into the field as typed, blanks
  // included.
  char chars[kCode97Digits];
  std::size_t taken = 0;
  for (const char* c = text; c && *c && taken < kCode97Digits; ++c)
    if (IsAboveBlank(*c)) chars[taken++] = *c;
  if (taken == 0) return 1;
  if (taken < kCode97Digits || !IsCode97({chars, taken})) {
    std::memcpy(field, text, strnlen(text, kCode97TypedLimit));
    return -2;
  }
  std::memcpy(field, chars, kCode97Digits);
  // The key is computed on a second copy, so the field keeps its letter: "185072A123456" is stored
  // as it is but keyed as 1850719123456.
  char digits[kCode97Digits];
  std::memcpy(digits, chars, kCode97Digits);
  for (std::size_t i = 1; i < kCode97Digits; ++i) {
    if (digits[i - 1] != '2' || (digits[i] != 'A' && digits[i] != 'B')) continue;
    digits[i - 1] = '1';
    digits[i] = digits[i] == 'A' ? '9' : '8';
  }
  Key97(digits, field + kCode97Digits);
  return 0;
}

void DB_PrintCode97(const char* field, char* text, char* key) {
  if (!text) {
    codes::PrintCode97Combined(field, std::span(key, kCodeTextSize));
    return;
  }
  codes::PrintCode97(field, std::span(text, kCodeTextSize), std::span(key, kCodeTextSize));
}

int32_t MakeCompKey(char* key, const char* a, const char* b, int32_t size) {
  // Without a limit the result can hold at most both texts and the blank between them, so that sum
  // bounds the span laid over the caller's buffer.
  const std::size_t limit = size < 0 ? (a ? std::strlen(a) : 0) + 1 + (b ? std::strlen(b) : 0)
                                     : static_cast<std::size_t>(size);
  return codes::MakeCompKey(std::span(key, limit + 1), a, b, limit);
}

namespace codes {

void PrintCode12(const char* field, std::span<char> text, std::span<char> key) {
  const std::string_view chars = FieldText(field, kCode12Size);
  BoundedText textOut(text), keyOut(key);
  AppendGrouped(textOut, chars.substr(0, kCode12Digits), {2, 1, 5});
  // substr throws when it starts past the end, so the start is held to the field's length; a short
  // field then gives an empty key.
  keyOut.Append(chars.substr(std::min(chars.size(), kCode12Digits), 1));
}

void PrintCode12Combined(const char* field, std::span<char> out) {
  const std::string_view chars = FieldText(field, kCode12Size);
  BoundedText writer(out);
  AppendGrouped(writer, chars.substr(0, kCode12Digits), {2, 1, 5});
  if (chars.size() > kCode12Digits) {
    writer.Append(' ');
    writer.Append(chars[kCode12Digits]);
  }
}

void PrintCode12A(const char* field, std::span<char> text, std::span<char> key) {
  const std::string_view chars = FieldText(field, kCode12ASize);
  BoundedText textOut(text), keyOut(key);
  textOut.Append(chars.substr(0, kCode12ADigits));
  // The key is the last character in either layout, at index 8 or 10, so no test of the length is
  // needed.
  if (!chars.empty()) keyOut.Append(chars.back());
}

void PrintCode97(const char* field, std::span<char> text, std::span<char> key) {
  const std::string_view chars = FieldText(field, kCode97Size);
  BoundedText textOut(text), keyOut(key);
  const std::string_view code = chars.substr(0, kCode97Digits);
  // A text stored as typed is printed without grouping, and keyOut stays empty.
  if (!IsCode97(code)) {
    textOut.Append(chars);
    return;
  }
  AppendGrouped(textOut, code, {1, 2, 2, 2, 3, 3});
  keyOut.Append(chars.substr(code.size()));
}

void PrintCode97Combined(const char* field, std::span<char> out) {
  const std::string_view chars = FieldText(field, kCode97Size);
  BoundedText writer(out);
  const std::string_view code = chars.substr(0, kCode97Digits);
  if (!IsCode97(code)) {
    writer.Append(chars);
    return;
  }
  AppendGrouped(writer, code, {1, 2, 2, 2, 3, 3});
  if (chars.size() > code.size()) {
    writer.Append(' ');
    writer.Append(chars.substr(code.size()));
  }
}

int32_t MakeCompKey(std::span<char> key, const char* a, const char* b, std::size_t limit) {
  if (key.empty()) return 0;
  // One byte is held back for the NUL, whatever the limit.
  const std::size_t room = std::min(limit, key.size() - 1);
  std::size_t length = 0;
  bool lastBlank = false;
  // Drops a blank that follows another, so the first of a run survives: "A\t\tB" becomes "A\tB".
  // lastBlank is updated even when the key is full.
  const auto put = [&](char c) {
    const bool blank = static_cast<unsigned char>(c) < 33;
    if (blank && lastBlank) return;
    if (length < room) key[length++] = c;
    lastBlank = blank;
  };
  for (const char* c = a; c && *c; ++c) put(*c);
  // An empty `a` also gets this blank: with "DE" the key is " DE" and 1 is returned.
  if (!lastBlank) put(' ');
  // Measured before the trailing blank is dropped, so "ABC" with an empty `b` returns 4 although
  // the key is 3 long.
  const std::size_t first = length;
  const char* rest = b;
  while (rest && *rest && static_cast<unsigned char>(*rest) < 33) ++rest;
  for (const char* c = rest; c && *c; ++c) put(*c);
  // Removing one is enough, since runs were already cut to a single blank. This also covers a cut
  // that falls right after the separator.
  if (length > 0 && static_cast<unsigned char>(key[length - 1]) < 33) --length;
  // Clearing the rest ends the text and leaves no old bytes, so keys built in equal-sized buffers
  // can be compared whole.
  std::memset(key.data() + length, 0, key.size() - length);
  return static_cast<int32_t>(first);
}

}  // namespace codes
