#pragma once
// Overseas departments: prices there are the mainland prices times the
// coefficients of the act rows (DB_CodeActe, db_prf[10]), and some
// territories use a currency without decimals. An act row is found by its
// code (i16 at 4), its act code (text at 34) or its reimbursement code (i16
// at 40); its coefficients are the doubles at 121 (selling price), 129
// (reimbursement base) and 137 (purchase price). A row index outside the
// table is no row: coefficient 0, nothing corrected.
//
// Correction flags: the low byte is the price kind (0 selling price, 1
// reimbursement base, 2 purchase price; a coefficient below Intl::moneyEps
// falls back 2 to 1 to 0), 0x1000 the inverse correction (overseas price
// back to the mainland one), 0x2 4-decimal work.
#include <cstdint>

#include "base/export.h"

namespace overseas {

constexpr uint32_t kInverse = 0x1000;
constexpr uint32_t kFourDecimals = 0x2;

// Options bit 26 of the site's SYSTEM record.
TRM_EXPORT bool IsOverseasSite();
// The primary currency has no decimals.
TRM_EXPORT bool NoDecimalCurrency();

}  // namespace overseas

// A DB_CodeActe row.
struct TRM_EXPORT DsCodeActe {
  unsigned char bytes[147];
  // The act code's position (0-9) in szVIGNETTES ignoring case, 10 when absent.
  int32_t NumberVIGNETTES() const;
  // One of the 17 LPPR act codes, ignoring case.
  static bool IsLPPR(const char* code);
};
static_assert(sizeof(DsCodeActe) == 147);

extern "C" {

// The act codes of the priced vignettes, in order.
TRM_EXPORT extern const char* const szVIGNETTES[10];

// The act row of a reimbursement code, or -1. For 1, 2, 3 and 7 the row whose
// act code is "PH?" (or the "MX" act code of the row of `actCode`) with the
// third character '4', '7', '1' or '2'; `actOut` (when given) gets 0, or for
// an "MX" base the found row's code. Other codes: the first row of that
// reimbursement code.
TRM_EXPORT int32_t Rembt2Acte(int32_t rembtCode, int16_t* actOut, int32_t actCode);
// The coefficient of the flags' price kind with the fallback; a negative row
// gives its value back.
TRM_EXPORT double DOMTOM_Coeff(int32_t row, uint32_t flags);
// 1 on an overseas site when the act row (of actCode, else of rembtCode)
// has a selling-price coefficient above 1.0; else 0.
TRM_EXPORT int32_t DOMTOM_IsNotLocal(int32_t actCode, int32_t rembtCode);
// -1 unless the site is overseas or has a currency without decimals; the
// act row's negative result; else DOMTOM_CorrectI on that row.
TRM_EXPORT int32_t DOMTOM_CorrectCA(int32_t actCode, int32_t rembtCode, uint32_t flags, void* price,
                                    double coeff, int32_t vatIndex);
// Corrects the double at `price` (any alignment) in place by `coeff` (when
// above 0.00001) or the row's coefficient; returns row.
TRM_EXPORT int32_t DOMTOM_CorrectI(int32_t row, uint32_t flags, void* price, double coeff,
                                   int32_t vatIndex);
// Kept for the host programs: does nothing, 0.
TRM_EXPORT int32_t DOMTOM_Correct(void* price, uint32_t flags);
// A postal code "97..." (blanks removed): 1 for 971, 2 for 974, 0 for 972,
// 6 for 973; any other code -1 when flag is non-zero, else 0.
TRM_EXPORT int32_t DOMTOM_Region(const char* postalCode, int32_t flag);

}  // extern "C"

// The other form kept for the host programs, with the act and reimbursement
// codes of DOMTOM_CorrectCA: does nothing, 0.
TRM_EXPORT int32_t DOMTOM_Correct(int32_t actCode, int32_t rembtCode, uint32_t flags, void* price);
