/*
 * Packs dotted version text into one integer, converts bytes to and from hexadecimal text, and
 * fills fixed-size record fields. The functions share no state and work on buffers the caller
 * owns. VersionFromStr cuts its text at the dots and passes each piece to VersionPart; ReadArray
 * decodes its digit pairs through HexDigit.
 */
#include "datamodel/helpers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/packed_date.h"
#include "base/system_info.h"

namespace {

constexpr size_t kVersionText = 31;
constexpr int64_t kPartLimit = 1'000'000'000;  // a part past it changes nothing more

// A part's number as atol reads it (blanks, a sign, digits), held at kPartLimit.
int64_t VersionPart(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  const bool negative = i < part.size() && part[i] == '-';
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) ++i;
  int64_t value = 0;
  // Capping after each digit keeps the next step at or below 10 * 1,000,000,000 + 9, so a long run
  // of digits can't overflow int64_t.
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i)
    value = std::min(value * 10 + (part[i] - '0'), kPartLimit);
  return negative && value != 0 ? -value : value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

int32_t VersionFromStr(const char* text) {
  if (!text) return 0;
  const std::string_view version(text, strnlen(text, kVersionText));
  // Lower parts never carry upward: c and d together reach at most 9999 * 100 + 99 = 999,999, one
  // below the scale of b.
  constexpr int64_t kScale[] = {100'000'000, 1'000'000, 100, 1};
  constexpr int64_t kMax[] = {kPartLimit, 99, 9999, 99};
  int64_t total = 0;
  size_t start = 0;
  for (int part = 0; part < 4 && start <= version.size(); ++part) {
    // Without a further dot this is version.size(), so start ends up one past it and the loop
    // stops.
    const size_t dot = std::min(version.find('.', start), version.size());
    int64_t value = VersionPart(version.substr(start, dot - start));
    if (value < 0) value = 1;
    total += std::min(value, kMax[part]) * kScale[part];
    start = dot + 1;
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void WriteArray(const void* bytes, int32_t count, char* text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (int32_t i = 0; i < count; ++i) {
    *text++ = kDigits[b[i] >> 4];
    *text++ = kDigits[b[i] & 0xF];
  }
  *text = 0;
}

void ReadArray(void* bytes, int32_t size, const char* text) {
  if (size <= 0) return;
  auto* b = static_cast<unsigned char*>(bytes);
  std::memset(b, 0, static_cast<size_t>(size));
  // text[0] is tested first, so a lone last digit never leads to a read beyond the NUL.
  for (int32_t i = 0; i < size && text[0] && text[1]; ++i, text += 2)
    b[i] = static_cast<unsigned char>(HexDigit(text[0]) << 4 | HexDigit(text[1]));
}

void CopyPosteName(char* field, uint32_t* session, int32_t size) {
  if (session) *session = 0;
  if (size <= 0) return;
  // The cast below keeps accented letters: as signed char they would be negative, thus below 33,
  // and be trimmed like blanks.
  std::string name = GetComputerNameStr();
  while (!name.empty() && static_cast<unsigned char>(name.back()) < 33) name.pop_back();
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memset(field, 0, static_cast<size_t>(size));
  std::memcpy(field, name.data(), n);
}

int32_t MaxDay(int32_t month, int32_t year) { return MonthDayCount(month, year); }
