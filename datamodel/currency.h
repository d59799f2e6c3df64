#pragma once
// The site's two currencies and its amounts: the primary and secondary
// currency come from the SYSTEM record (mbrSys), other currencies from the
// DB_Devise profile table. Amounts round with Round (half away from zero);
// a secondary amount of exactly zero is the marker 2^-20.
//
// The rate direction: an amount of the primary currency divided by the
// secondary rate is the amount in the secondary currency. The rate is
// TauxEuro, or 1 / TauxEuro with PrincipalEURO bit 0x1000.
//
// Everything here reads process-wide settings (mbrSys, Intl, db_prf[20])
// that the loading thread writes at login.
#include <cstdint>

#include "base/export.h"
#include "datamodel/profile.h"

namespace money {

// The secondary amount that stands for zero.
constexpr double kZeroMarker = 1.0 / 1048576.0;  // 2^-20

// Digit flags of MtmDigitsForPrix.
constexpr uint32_t kMarker = 1;
constexpr uint32_t kExtraDecimals = 0x10000;
constexpr uint32_t kTwoExtraDecimals = 0x200000;  // with kExtraDecimals
// Rounding flags: the secondary currency; kExtraDecimals asks for more decimals.
constexpr uint32_t kSecondary = 1;

// Currency codes besides the letters of DB_Devise.
constexpr uint8_t kPrimary = 0;
constexpr uint8_t kSecondaryCode = 1;
constexpr uint8_t kNational = 2;  // or 'F'
constexpr uint8_t kEuro = 3;      // or 'E'

// Whether the euro is the primary currency (PrincipalEURO's low byte 'F').
TRM_EXPORT bool EuroIsPrimary();
// Decimals of the primary currency: Intl::bCurrDigits with PrincipalEURO bit
// 0x100, else 0 with Opt2 bit 31 or Opt6 bit 0x2, else 2.
TRM_EXPORT int32_t PrimaryDecimals();
// The secondary rate, and its decimals (Intl::bCurrDigits with bit 0x200, else 2).
TRM_EXPORT double SecondaryRate();
TRM_EXPORT int32_t SecondaryDecimals();

// The digits of a value as the C runtime's _fcvt gives them: `decimals`
// decimals, correctly rounded, without sign, decimal point or leading zeros
// (0.0004 with 10 decimals is "4000000", point -3). Allocation-free.
struct FixedDigits {
  char digits[352];  // NUL-terminated; 309 whole digits and 31 decimals fit
  int32_t length;
  int32_t point;  // where the decimal point falls: digits before it
  bool negative;
};
// Non-finite values give no digits. `decimals` is kept within 0-31.
TRM_EXPORT void RenderFixedDigits(double value, int32_t decimals, FixedDigits& out);

}  // namespace money

extern "C" {

// Writes the secondary rate (at 58) and decimals (at 8) into a currency record.
TRM_EXPORT void GetSecondaryDeviseCours(DsDevise* record);
// Fills a currency record for a currency code: 0 primary, 1 secondary, 2 or
// 'F' the national currency, 3 or 'E' the euro, any other letter the
// DB_Devise row of that letter (name "?", rate 1, 2 decimals without one).
TRM_EXPORT void GetDeviseInfo(DsDevise* record, uint8_t code);
// The currency's name in `buffer` (at most size - 1 characters and the NUL;
// nothing when size is 0 or below); returns buffer.
TRM_EXPORT char* GetDeviseLibelle(uint8_t code, char* buffer, int32_t size);

// A value whose |value / 10^decimals| is below 2e-10 gets 1e-6 added when it
// is above 100000, else 2e-10; any other value comes back as it is.
TRM_EXPORT double CheckEMSecond(double value, int32_t decimals);
// Rounds to the primary decimals (+2 with kExtraDecimals), or with bit 0 to
// the secondary currency's (+1 with kExtraDecimals): Round (value / rate, d)
// * rate, then CheckEMSecond; a secondary 0 becomes the zero marker.
TRM_EXPORT double RoundDevise(uint32_t flags, double value);
// The digit flags of a price: 1 for the zero marker, kExtraDecimals when one
// decimal beyond the primary ones is significant (the two after it zero),
// kExtraDecimals | kTwoExtraDecimals when the second one is, else 0.
TRM_EXPORT uint32_t MtmDigitsForPrix(double value);
// 0 when the digit flags have kExtraDecimals, else the digit flags.
TRM_EXPORT uint32_t GetDevise(double value);
// RoundDevise by the value's own digit flags (the marker's 1 counting as 0).
TRM_EXPORT double RoundDevise23(double value);
// RoundDevise by the digit flags of `reference` (RoundEM) or by its GetDevise (RoundEM2).
TRM_EXPORT double RoundEM(double value, double reference);
TRM_EXPORT double RoundEM2(double value, double reference);
// The value in the currency of `code` (0: unchanged), Round (value / rate,
// decimals); a 0 value stays 0.
TRM_EXPORT double CalcOriginalDevise(uint8_t code, double value);
// Converts by the currency code in the low byte of flags (0 unchanged, 1 to
// the secondary currency, 2 national, 3 euro, 4 back from the secondary
// currency, checked with CheckEMSecond when flags has 0x100); other codes give 0.
TRM_EXPORT double MultiMoney(uint32_t flags, double value);
// Comparisons at currency precision: Intl::moneyEps, divided by 10 for each
// extra decimal the difference shows (its digit flags).
TRM_EXPORT bool IsDiffPA(double a, double b);
TRM_EXPORT bool IsGtPA(double a, double b);
TRM_EXPORT bool IsLsPA(double a, double b);
// Intl_MoneyEps and Intl_MaxMoneyEps from Intl::moneyEps and the secondary
// rate r: r >= 1 widens the largest, r < 1 narrows the smallest.
TRM_EXPORT void InitMoneyEps();

}  // extern "C"

// In place: *value = RoundDevise (flags, *value).
TRM_EXPORT void RoundDevise(double* value, uint32_t flags);
