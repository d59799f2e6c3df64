#pragma once
// VAT rates and the price rules' shared values. The price members themselves
// are those of DrProduit and DrSystem (records.h).
//
// Amounts compare against Intl::moneyEps; coefficients and rates are found
// as the roundest value (FindMostRound) that gives the rounded price back.
#include <cstdint>

#include "base/export.h"
#include "base/packed_date.h"

namespace prices {

// Requests of the price rules.
constexpr uint32_t kAveragePriceRequest = 0xF00DA;   // u32 product -> double
constexpr uint32_t kSpecialAmountRequest = 0xF013B;  // u32 product -> {double, i32 VAT index}
// Guards: a coefficient below this is none, a rate this near 100 % is none.
constexpr double kCoeffGuard = 0.0001;
constexpr double kRateGuard = 0.1;
// VAT rates match within this.
constexpr double kVatTolerance = 0.0001;

}  // namespace prices

extern "C" {

// The rate of VAT index 1-5 (mbrSys.TVA_1 to TVA_5), 0 for any other. Index
// 2 with a date: 0.196 from 2000-04-01, 0.206 before.
TRM_EXPORT double DB_TVA(int32_t index, TPackedDate date);

}  // extern "C"
