// The product codes of DrProduit (records.h).
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/string_helpers.h"
#include "datamodel/records.h"

namespace {

constexpr int32_t kCodeDigits = 7;
constexpr int32_t kEanLength = 13;
// Hashes start here, above any 8-digit number, which is how IsTooLongProCip tells them from
// ordinary codes.
constexpr int32_t kHashBase = 100000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Turns null into an empty text, so the length checks below cover both.
std::string_view Text(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The leading number of `text` (an optional sign, then digits) in 64 bits,
// saturated beyond 32 bits; `end` is where it stops. False without a digit.
bool LeadingNumber(std::string_view text, int64_t& value, std::size_t& end) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  const std::size_t first = i;
  value = 0;
  // Stops adding digits once past 32 bits but keeps moving, so `end` still lands after the last
  // digit and the value stays out of range.
  for (; i < text.size() && IsDigit(text[i]); ++i)
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  end = i;
  if (negative) value = -value;
  return i > first;
}

bool HasPrefixAndSum(const char* text, std::string_view prefix) {
  return Text(text).substr(0, prefix.size()) == prefix && DrProduit::GetEAN13CheckSum(text) == 0;
}

// Needs a text already checked as 13 digits, since substr throws past the end. The nine digits
// begin with the prefix's last one, so 3400 and 3401 codes get different hashes.
int32_t Hash(const char* text) {
  int32_t value = 0;
  for (char c : Text(text).substr(3, 9)) value = value * 10 + (c - '0');
  return value + kHashBase;
}

}  // namespace

// A leading '+' takes the number as it stands, without a key. Otherwise the first six digits are
// weighted 2 to 7 and the key is appended; 0 means no valid code.
int32_t DrProduit::GetProCip(const char* text, int32_t lenient) {
  const std::string_view in = Text(text);
  if (!in.empty() && in[0] == '+') {
    int64_t value = 0;
    std::size_t end = 0;
    if (!LeadingNumber(in.substr(1), value, end) || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
  }
  if (lenient ? in.size() < 6 : in.size() != kCodeDigits) return 0;
  int digits[kCodeDigits];
  int count = 0;
  // Skips separators and ignores digits after the seventh.
  for (char c : in)
    if (IsDigit(c) && count < kCodeDigits) digits[count++] = c - '0';
  if (count < 6) return 0;
  int32_t code = 0, sum = 0;
  for (int i = 0; i < 6; ++i) {
    code = code * 10 + digits[i];
    sum += digits[i] * (i + 2);
  }
  // The second modulo turns a remainder of 10 into key 0: 500000 sums to 10 and becomes 5000000.
  const int key = sum % 11 % 10;
  if (!lenient && count == kCodeDigits && digits[6] != key) return 0;
  return code * 10 + key;
}

bool DrProduit::IsCIP(const char* text) { return Text(text).size() <= 8 && IsOnlyDigits(text); }

// Weights alternate 1 and 3 over all 13 digits, check digit included, so a valid code gives 0.
// Anything but 13 digits gives -1.
int32_t DrProduit::GetEAN13CheckSum(const char* text) {
  const std::string_view in = Text(text);
  if (in.size() != kEanLength || !IsOnlyDigits(text)) return -1;
  int32_t sum = 0;
  for (int i = 0; i < kEanLength; ++i) sum += (in[i] - '0') * (i % 2 ? 3 : 1);
  return sum % 10;
}

bool DrProduit::IsCIP13(const char* text) { return HasPrefixAndSum(text, "3400"); }

bool DrProduit::IsACL13(const char* text) { return HasPrefixAndSum(text, "3401"); }

int32_t DrProduit::CIPFromCIP13(const char* text) {
  if (!IsCIP13(text)) return 0;
  char code[kCodeDigits + 1] = {};
  // Leaves out the prefix, the digit after it and the final check digit: 3400934567810 yields
  // 3456781. The strict call then verifies the inner key.
  std::memcpy(code, text + 5, kCodeDigits);
  return GetProCip(code, 0);
}

int32_t DrProduit::GetHashFromCIP13(const char* text) { return IsCIP13(text) ? Hash(text) : 0; }

int32_t DrProduit::GetHashFromACL13(const char* text) { return IsACL13(text) ? Hash(text) : 0; }

bool DrProduit::IsTooLongProCip(const char* text) {
  const std::string_view in = Text(text);
  if (!in.empty() && in[0] == '-') return true;
  // Nine characters are accepted only when the first is '+'.
  if (in.size() != 9) return in.size() > 9;
  return in[0] != '+';
}

bool DrProduit::IsTooLongProCip(int32_t code) { return code >= kHashBase; }

bool DrProduit::IsAnyCip(const char* text) {
  const std::string_view in = Text(text);
  // Only a 10-character text needs its value compared with the 32-bit limit.
  if (in.size() != 10) return in.size() < 10;
  int64_t value = 0;
  for (char c : in) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
  }
  return value <= INT32_MAX;
}

int32_t DrProduit::ScanNum(const char* text, int32_t* ok) {
  const std::string_view in = Text(text);
  int64_t value = 0;
  std::size_t end = 0;
  const bool number = LeadingNumber(in, value, end);
  // The end is tested first, so in[end] is not read past the text.
  const bool ended = end == in.size() || in[end] == ' ' || in[end] == '\t';
  const bool valid = number && ended && value >= INT32_MIN && value <= INT32_MAX;
  // `ok` may be null, but it alone tells a real 0 from a rejected text.
  if (ok) *ok = valid ? 1 : 0;
  return valid ? static_cast<int32_t>(value) : 0;
}
