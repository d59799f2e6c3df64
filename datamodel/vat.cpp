/*
 * Converts VAT indexes 1 to 5 into rates and rates back into indexes. The current rates come from
 * the five TVA fields of a DrSystem record, read through RateOf; earlier ones come from a profile
 * table that is scanned row by row. Both history lookups fall back on the current rates when no
 * row fits.
 */
#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>

#include "datamodel/prices.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"

namespace {

constexpr TPackedDate kVat2Change = PackDate(2000, 4, 1);
constexpr TPackedDate kHistoryFrom = PackDate(2014, 1, 1);

double RateOf(const DrSystem& site, int32_t index) {
  switch (index) {
    case 1: return site.TVA_1;
    case 2: return site.TVA_2;
    case 3: return site.TVA_3;
    case 4: return site.TVA_4;
    case 5: return site.TVA_5;
    default: return 0;
  }
}

// A DB_AncienTVA row: the rate an index had up to a date.
struct FormerRate {
  int16_t index;
  double rate;
  TPackedDate until;
};

FormerRate Former(int32_t row) {
  // Copied field by field because the row is packed: the rate starts at byte 6, where a double may
  // not be read in place.
  const char* bytes = db_prf[DB_AncienTVA::kSection]->At(row);
  FormerRate f;
  std::memcpy(&f.index, bytes + 4, sizeof f.index);
  std::memcpy(&f.rate, bytes + 6, sizeof f.rate);
  std::memcpy(&f.until, bytes + 14, sizeof f.until);
  return f;
}

int32_t FormerCount() {
  const DB_Profile* table = db_prf[DB_AncienTVA::kSection];
  return table ? table->count : 0;
}

}  // namespace

double DB_TVA(int32_t index, TPackedDate date) {
  // With a date, index 2 ignores the site record: 31 March 2000 gives 0.206 and 1 April 2000 gives
  // 0.196.
  if (index == 2 && date != 0) return date >= kVat2Change ? 0.196 : 0.206;
  return RateOf(mbrSys, index);
}

int32_t DrSystem::GetTVAIndex(double rate) const {
  for (int32_t i = 1; i <= 5; ++i)
    if (std::fabs(RateOf(*this, i) - rate) < prices::kVatTolerance) return i;
  return -1;
}

double DrSystem::TVAHist(int32_t index, TPackedDate date) const {
  if (date != 0 && ToDay() >= kHistoryFrom) {
    for (int32_t row = 0; row < FormerCount(); ++row) {
      const FormerRate f = Former(row);
      // The first fitting row in table order wins, so several rows of one index must be stored
      // with the earliest end date first.
      if (f.index == index && f.until >= date) return f.rate;
    }
  }
  return RateOf(*this, index);
}

int32_t DrSystem::GetTVAHistIndex(double rate, TPackedDate date) const {
  for (int32_t row = 0; row < FormerCount(); ++row) {
    const FormerRate f = Former(row);
    if (std::fabs(f.rate - rate) < prices::kVatTolerance && f.until >= date) return f.index;
  }
  return GetTVAIndex(rate);
}

int32_t DrSystem::RemapTVAIndexes(uint32_t flags, int32_t indexes[5]) const {
  double distinct[5];
  int32_t rates = 0;
  for (int32_t i = 1; i <= 5; ++i) {
    const double r = RateOf(*this, i);
    if (std::find(distinct, distinct + rates, r) == distinct + rates) distinct[rates++] = r;
  }
  // At most five rates: an insertion sort.
  const bool descending = flags & 0x1;
  for (int32_t i = 1; i < rates; ++i)
    for (int32_t j = i; j > 0 && (descending ? distinct[j] > distinct[j - 1] : distinct[j] < distinct[j - 1]); --j)
      std::swap(distinct[j], distinct[j - 1]);
  int32_t n = 0;
  bool placed[6] = {};
  if (flags & 0x2) {
    for (int32_t k = 0; k < rates; ++k)
      for (int32_t i = 1; i <= 5; ++i)
        if (RateOf(*this, i) == distinct[k]) {
          indexes[n++] = i;
          placed[i] = true;
          break;
        }
  }
  // Example, ascending, with rates 0.055, 0.2, 0.055, 0, 0: the indexes become 4, 5, 1, 3, 2. With
  // flag 0x2 one index per rate comes first: 4, 1, 2, 5, 3. Both return 3.
  for (int32_t k = 0; k < rates; ++k)
    for (int32_t i = 1; i <= 5; ++i)
      if (!placed[i] && RateOf(*this, i) == distinct[k]) indexes[n++] = i;
  return rates;
}
