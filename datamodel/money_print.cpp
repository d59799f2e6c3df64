/*
 * Prints an amount as text in a chosen currency. PrintMultiMoney loads the currency's record, lets
 * DecimalsFor settle the decimals, formats the number in a local buffer, then appends it and its
 * suffix to the caller's span, where an over-long text is cut. The form taking a plain pointer
 * wraps the span form and is the one handed to Intl as its money printer. DB_PrintTVA stands apart
 * and uses no currency record.
 */
#include "datamodel/money_print.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/bounded_text.h"
#include "base/intl.h"
#include "datamodel/currency.h"

using namespace money;

namespace {

// Byte offsets into the currency record. The rate at 58 is not on an 8-byte boundary, so it is
// read with memcpy.
constexpr size_t kLetter = 4, kLetterCopy = 5, kDecimals = 8, kName = 10, kRate = 58;
constexpr char kEuroSign = '\x80';
constexpr int32_t kNamedDecimals = 5;

// The decimals of step 1, and whether the value's own extra decimals counted.
struct Decimals {
  int32_t count;
  bool extra;
};

// The first matching flag wins, so kPrintFourDecimals beats kPrintNoDecimals. Extra decimals are
// added only to the record's own count: from 2, 12.345 gets 3 and 12.3456 gets 4.
Decimals DecimalsFor(uint32_t flags, const DsDevise& record, double value) {
  if ((flags & kPrintOneDecimalF) && record.bytes[kLetterCopy] == 'F') return {1, false};
  if (flags & kPrintFourDecimals) return {4, false};
  if (flags & kPrintNoDecimals) return {0, false};
  uint16_t decimals;
  std::memcpy(&decimals, record.bytes + kDecimals, sizeof decimals);
  Decimals d{decimals, false};
  if (flags & kPrintExtraDecimals) {
    const uint32_t digits = MtmDigitsForPrix(value);
    if (digits & kExtraDecimals) {
      d.extra = true;
      ++d.count;
      if (digits & kTwoExtraDecimals) ++d.count;
    }
  }
  return d;
}

// Removes zeros after the decimal character beyond `keep` decimals.
void TrimZeros(char* text, int32_t keep) {
  char* point = std::strchr(text, Intl::cDecimal);
  // A number printed without a decimal character, such as "1e+300", must keep its zeros.
  if (!point) return;
  size_t length = std::strlen(text);
  const size_t minimum = static_cast<size_t>(point - text) + 1 + static_cast<size_t>(std::max(keep, 0));
  while (length > minimum && text[length - 1] == '0') text[--length] = 0;
}

}  // namespace

char* PrintMultiMoney(uint32_t flags, std::span<char> out, double amount) {
  if (out.empty()) return out.data();
  DsDevise record;
  GetDeviseInfo(&record, static_cast<uint8_t>(flags & 0xFF));
  Decimals d = DecimalsFor(flags, record, amount);
  const uint32_t printFlags = ((flags & kPrintThousands) ? 6u : 2u) | ((flags & kPrintEmptyZero) ? 0x20u : 0u);

  char number[Intl::kFloatSize];
  if ((flags & 0xFF) == kPrimary) {
    if (flags & kPrintTrimZeros) {
      // One more zero survives here: 12.345 with extra decimals has count 3, raised to 4, and
      // prints "12,3450".
      if ((flags & kPrintFourDecimals) || d.extra) ++d.count;
      Intl::PrintFloat(amount, std::span(number), kNamedDecimals, printFlags);
      TrimZeros(number, d.count);
    } else {
      Intl::PrintFloat(amount, std::span(number), d.count, printFlags);
    }
  } else {
    double rate;
    std::memcpy(&rate, record.bytes + kRate, sizeof rate);
    // Rounding to the printed decimals follows the division: 65.5957 at a rate of 6.55957 gives
    // 10.00.
    if (!(flags & kPrintUnconverted)) amount = Round(amount / rate, d.count);
    Intl::PrintFloat(amount, std::span(number), d.count, printFlags);
  }

  BoundedText text(out);
  text.Append(std::string_view(number));
  size_t suffix = text.Length();
  // A zero printed as empty text gets no suffix either.
  if ((flags & kPrintSuffix) && number[0] != 0) {
    // The zero byte ends the text for C string readers; the suffix behind it is reached through
    // kPrintReturnSuffix.
    if (!(flags & kPrintNoSeparator)) text.Append((flags & kPrintExtraDecimals) ? '\0' : ' ');
    suffix = text.Length();
    const char letter = static_cast<char>(record.bytes[kLetter]);
    const bool euroByName = (flags & kPrintEuroByName) && (letter == 'E' || letter == kEuroSign);
    if (!(flags & kPrintNameSuffix) && !euroByName) {
      text.Append(record.bytes[kLetterCopy] == 'E' ? kEuroSign : letter);
    } else {
      const char* name = reinterpret_cast<const char*>(record.bytes + kName);
      std::string_view full(name, strnlen(name, sizeof record.bytes - kName));
      text.Append((flags & kPrintNameInitial) ? full.substr(0, 1) : full);
    }
  }
  return (flags & kPrintReturnSuffix) ? out.data() + std::min(suffix, text.Length()) : out.data();
}

char* PrintMultiMoney(uint32_t flags, char* buffer, double amount) {
  return PrintMultiMoney(flags, std::span(buffer, Intl::kMultiMoneySize), amount);
}

char* DB_PrintTVA(char* buffer, double rate) {
  const std::span out(buffer, Intl::kFloatSize);
  Intl::PrintFloat(rate, out, 2, Intl::kFloatDecimalChar);
  const size_t length = std::strlen(buffer);
  // 19.6 first prints as "19,60" and is printed again as "19,6"; 5.55 keeps both decimals.
  if (length > 0 && buffer[length - 1] == '0') Intl::PrintFloat(rate, out, 1, Intl::kFloatDecimalChar);
  return buffer;
}

namespace {

// Intl's %k prints through this printer from the library's load on.
[[gnu::constructor]] void InstallMoneyPrinter() { SetPrintMultiMoney(&PrintMultiMoney); }

}  // namespace
