#include "base/ini_list.h"

#include <locale.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr int32_t kNumberField = 32;  // 31 characters and the NUL

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// strtoul / _strtoui64 with base 0 as the Windows runtime has them: blanks,
// an optional sign, "0x" for hexadecimal or a leading 0 for octal, digits;
// a magnitude beyond the type gives its maximum, whatever the sign.
template <typename Unsigned>
Unsigned ParseUnsigned(const char* p) {
  while (IsCSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  constexpr Unsigned kMax = std::numeric_limits<Unsigned>::max();
  Unsigned value = 0;
  bool overflow = false;
  for (unsigned digit; (digit = static_cast<unsigned>(DigitValue(*p))) < base; ++p) {
    if (value > (kMax - digit) / base) overflow = true;
    value = static_cast<Unsigned>(value * base + digit);
  }
  if (overflow) return kMax;
  return negative ? static_cast<Unsigned>(0 - value) : value;
}

// The "C" locale, for numbers with "." as decimal point.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// Drops the zeros that end the fraction of a number's text; the decimal
// point stays.
void DropTrailingZeros(std::string& digits) {
  const size_t point = digits.find('.');
  if (point == digits.npos) return;
  const size_t last = digits.find_last_not_of('0');
  digits.resize(last < point ? point + 1 : last + 1);
}

// The runtime's _gcvt with 15 significant digits: the fixed form when the
// decimal exponent lies from -1 to 14, else the exponent form with a sign and
// three digits ("1.5e+020"); zeros that end the fraction are dropped but the
// decimal point is kept ("100.", "0."). The point is "." whatever the locale.
std::string FormatDouble(double value) {
  constexpr int kDigits = 15;
  char text[64];
  const auto scientific =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, kDigits - 1);
  const std::string_view written(text, static_cast<size_t>(scientific.ptr - text));
  const size_t e = written.find('e');
  if (e == written.npos) return std::string(written);  // inf or nan
  // The exponent's digits end the written text, which has no terminator.
  const char* exponentText = text + e + 1;
  if (*exponentText == '+') ++exponentText;
  int exponent = 0;
  std::from_chars(exponentText, scientific.ptr, exponent);
  if (exponent < -1 || exponent > kDigits - 1) {
    std::string mantissa(written.substr(0, e));
    DropTrailingZeros(mantissa);
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + tail;
  }
  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                   kDigits - 1 - exponent);
  std::string digits(text, fixed.ptr);
  DropTrailingZeros(digits);
  return digits;
}

}  // namespace

void TGIniString::Init(const char* text, char separator) {
  cursor_ = text;
  separator_ = separator ? separator : ',';
}

bool TGIniString::IsEOF() const { return !cursor_ || !*cursor_; }

void TGIniString::GetString(char* buffer, int32_t size) {
  int32_t stored = 0;
  const char* p = cursor_ ? cursor_ : "";
  while (*p == ' ') ++p;
  for (; *p && *p != separator_; ++p) {
    char c = *p;
    if (c == '"' && p[1] == separator_ && p[2] == '"') {
      c = separator_;
      p += 2;
    }
    if (buffer && stored < size - 1) buffer[stored++] = c;
  }
  if (*p) ++p;
  if (cursor_) cursor_ = p;
  if (!buffer || size <= 0) return;
  while (stored > 0 && buffer[stored - 1] == ' ') --stored;
  buffer[stored] = '\0';
}

int32_t TGIniString::GetLong() {
  char field[kNumberField];
  GetString(field, sizeof field);
  return static_cast<int32_t>(ParseUnsigned<uint32_t>(field));
}

long long TGIniString::GetLong64() {
  char field[kNumberField];
  GetString(field, sizeof field);
  return static_cast<long long>(ParseUnsigned<unsigned long long>(field));
}

double TGIniString::GetDouble() {
  char field[kNumberField];
  GetString(field, sizeof field);
  return strtod_l(field, nullptr, CLocale());
}

void TPIniString::Init(char* buffer, char separator, bool noQuote) {
  cursor_ = buffer;
  *cursor_ = '\0';
  started_ = 0;
  separator_ = separator ? separator : ',';
  noQuote_ = noQuote;
  end_ = nullptr;
  truncated_ = false;
}

void TPIniString::Init(char* buffer, size_t size, char separator, bool noQuote) {
  Init(buffer, separator, noQuote);
  end_ = buffer + size;
}

void TPIniString::Append(const char* field, size_t count) {
  const size_t needed = (started_ ? 1 : 0) + count + 1;
  if (truncated_ || (end_ && static_cast<size_t>(end_ - cursor_) < needed)) {
    truncated_ = true;
    return;
  }
  if (started_) *cursor_++ = separator_;
  std::memcpy(cursor_, field, count);
  cursor_ += count;
  *cursor_ = '\0';
  started_ = 1;
}

void TPIniString::P(const char* text) {
  std::string field;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == separator_ && !noQuote_) {
      field += '"';
      field += *p;
      field += '"';
    } else {
      field += *p;
    }
  }
  Append(field.data(), field.size());
}

void TPIniString::P(int32_t value) {
  char field[16];
  Append(field, static_cast<size_t>(std::snprintf(field, sizeof field, "%" PRId32, value)));
}

void TPIniString::P(uint32_t value) {
  char field[16];
  Append(field, static_cast<size_t>(std::snprintf(field, sizeof field, "0x%" PRIx32, value)));
}

void TPIniString::P(double value) {
  const std::string field = FormatDouble(value);
  Append(field.data(), field.size());
}

void TPIniString::P(long long value) {
  char field[24];
  Append(field, static_cast<size_t>(std::snprintf(field, sizeof field, "%lld", value)));
}

void TPIniString::P(unsigned long long value) {
  char field[24];
  Append(field, static_cast<size_t>(std::snprintf(field, sizeof field, "%llu", value)));
}
