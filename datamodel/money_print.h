#pragma once
// Amounts printed with their currency (PrintMultiMoney, Intl's %k printer,
// installed when the library loads) and VAT rates.
#include <cstdint>
#include <span>

#include "base/export.h"

namespace money {

// PrintMultiMoney flags; the low byte is the currency code (currency.h).
constexpr uint32_t kPrintTrimZeros = 0x100;       // primary: 5 decimals, zeros trimmed to d
constexpr uint32_t kPrintEmptyZero = 0x200;
constexpr uint32_t kPrintOneDecimalF = 0x400;    // one decimal for the currency 'F'
constexpr uint32_t kPrintThousands = 0x800;
constexpr uint32_t kPrintFourDecimals = 0x1000;
constexpr uint32_t kPrintSuffix = 0x2000;
constexpr uint32_t kPrintNameSuffix = 0x4000;    // the name, not the letter
constexpr uint32_t kPrintNoSeparator = 0x8000;
constexpr uint32_t kPrintExtraDecimals = 0x10000;  // also: a zero byte before the suffix
constexpr uint32_t kPrintReturnSuffix = 0x20000;
constexpr uint32_t kPrintUnconverted = 0x40000;
constexpr uint32_t kPrintEuroByName = 0x80000;
constexpr uint32_t kPrintNameInitial = 0x100000;
constexpr uint32_t kPrintNoDecimals = 0x400000;

}  // namespace money

// The amount in the currency of the flags' low byte, cut to `out` (at most
// size - 1 characters and the NUL: an over-long suffix is cut). Returns the
// text, or with kPrintReturnSuffix where the currency suffix begins (after
// its blank or zero byte; the end of the text without a suffix).
TRM_EXPORT char* PrintMultiMoney(uint32_t flags, std::span<char> out, double amount);

extern "C" {

// PrintMultiMoney into a buffer of Intl::kMultiMoneySize (64) characters.
TRM_EXPORT char* PrintMultiMoney(uint32_t flags, char* buffer, double amount);
// A VAT rate in percent with 2 decimals, or 1 when the second is 0 ("19,6",
// "5,55"), into a buffer of Intl::kFloatSize characters; returns it.
TRM_EXPORT char* DB_PrintTVA(char* buffer, double rate);

}  // extern "C"
