/*
 * Converts between selling prices, purchase prices, coefficients and margin rates, and derives
 * average prices, line margins, reserves and short quantity texts. The static formulas hold the
 * guards and the rounding; the member forms feed them Prix_Public, TVA and a purchase price from
 * GetPrix or GetPrixFourn. The regulated margin works the other way, from a selling price back to
 * a purchase price, through the DB_PrixTauxTbl rows and the amounts in mbrAds. Some values come
 * from the server through DbNetCall, and a failed call counts as 0.
 */
#include "datamodel/prices.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/dtime.h"
#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/db_request.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"

namespace {

// Tested before kStoredAverage, so it wins when both flags are set.
constexpr int16_t kNoAveragePrice = 0x2000;  // wFlag
constexpr int16_t kStoredAverage = 0x100;    // Flag3
constexpr int16_t kPriceLocked = 0x80;       // Flag2's low byte
constexpr uint32_t kHoldReserveToStock = 0x100;  // mbrSys.Opt6

double Eps() { return Intl::moneyEps; }

// CalcPrixNR prices just these two codes, while CalcTauxMarque refuses them.
bool NotReimbursed(int16_t code) { return code == 4 || code == 5; }

// Both prices must be rounded before they go in, because the predicates below compare with ==.
struct PriceTarget {
  double pv;  // the rounded selling price
  double pa;  // the rounded purchase price
  double vat;
};

bool CoeffGivesPrice(void* context, double c) {
  const auto& t = *static_cast<const PriceTarget*>(context);
  return std::fabs(c) >= prices::kCoeffGuard && RoundDevise(0, t.pa * c) == t.pv;
}

bool RateGivesPrice(void* context, double rate) {
  const auto& t = *static_cast<const PriceTarget*>(context);
  return std::fabs(rate - 100) >= prices::kRateGuard &&
         RoundDevise(0, (1 + t.vat) * t.pa / (1 - rate / 100)) == t.pv;
}

// A tier of the regulated margin (DB_PrixTauxTbl row): below `limit` the
// purchase price is the price excluding VAT times `factor`.
struct Tier {
  // With threshold 10, a 0.3 and b 0.2, Limit is 15 and Factor is 1 - 0.2 / 1.5 = 13/15.
  double threshold, a, b;
  double Limit() const { return (1 + a + b) * threshold; }
  double Factor() const { return 1 - b / (1 + a + b); }
};

// The caller must know that the section exists and holds this row. The doubles start at offsets 6,
// 14 and 22, hence the copies instead of a cast.
Tier TierAt(int32_t row) {
  const char* bytes = db_prf[DB_PrixTauxTbl::kSection]->At(row);
  Tier t;
  std::memcpy(&t.threshold, bytes + 6, sizeof(double));
  std::memcpy(&t.a, bytes + 14, sizeof(double));
  std::memcpy(&t.b, bytes + 22, sizeof(double));
  return t;
}

double SiteAmount(std::size_t offset) {
  double v;
  std::memcpy(&v, mbrAds.bytes + offset, sizeof v);
  return v;
}

// snprintf returns the length it wanted, so this cuts it to the characters stored, without the
// terminator. An empty span is handled first, since size() - 1 would wrap.
std::size_t Written(std::span<char> out, int n) {
  if (out.empty()) return 0;
  if (n < 0) n = 0;
  return std::min(static_cast<std::size_t>(n), out.size() - 1);
}

}  // namespace

// Searches near the exact quotient for the roundest coefficient: 15 over 10 gives 1.5. A purchase
// price below the tolerance, negative ones included, gives 0.
double DrProduit::CoeffFromPrix(double pv, double pa) {
  if (pa < Eps()) return 0;
  PriceTarget t{RoundDevise(0, pv), RoundDevise23(pa), 0};
  return FindMostRound(4, CoeffGivesPrice, t.pv / t.pa, &t);
}

// The order of the guards matters: without either price the result is 0, not 100. For 12 with 20 %
// VAT and a purchase price of 5, h is 10 and the rate 50.
double DrProduit::TauxFromPrix(int32_t vatIndex, double pv, double pa) {
  if (pv < Eps()) return 0;
  if (pa < Eps()) return 100;
  PriceTarget t{RoundDevise(0, pv), RoundDevise23(pa), DB_TVA(vatIndex, 0)};
  const double h = t.pv / (1 + t.vat);
  return FindMostRound(2, RateGivesPrice, (h - t.pa) / h * 100, &t);
}

// A rate of 50 with VAT 0.2 gives 1.2 / 0.5 = 2.4. TauxFromCoeff is the inverse, and neither
// rounds.
double DrProduit::CoeffFromTaux(int32_t vatIndex, double rate) {
  if (std::fabs(rate - 100) < prices::kRateGuard) return 0;
  return (1 + DB_TVA(vatIndex, 0)) / (1 - rate / 100);
}

double DrProduit::TauxFromCoeff(int32_t vatIndex, double coeff) {
  if (std::fabs(coeff) < prices::kCoeffGuard) return 0;
  return (1 - (1 + DB_TVA(vatIndex, 0)) / coeff) * 100;
}

double DrProduit::CoeffFromPrix(int32_t mode) const { return CoeffFromPrix(Prix_Public, GetPrix(mode)); }

// A vatIndex of 0 selects the product's own TVA, which is what GetTaux relies on.
double DrProduit::TauxFromPrix(int32_t mode, int32_t vatIndex) const {
  return TauxFromPrix(vatIndex ? vatIndex : TVA, Prix_Public, GetPrix(mode));
}

double DrProduit::CoeffFromTaux(double rate) const { return CoeffFromTaux(TVA, rate); }
double DrProduit::TauxFromCoeff(double coeff) const { return TauxFromCoeff(TVA, coeff); }

double DrProduit::GetCoeffFourn(int32_t mode, const char* supplier) const {
  return CoeffFromPrix(Prix_Public, GetPrixFourn(mode, supplier));
}

double DrProduit::GetTauxFourn(int32_t mode, const char* supplier) const {
  return TauxFromPrix(TVA, Prix_Public, GetPrixFourn(mode, supplier));
}

// Fetches the purchase price once for both results, as GetPrix may cost a server request. Either
// pointer may be null.
void DrProduit::GetCoeffAndTaux(double* coeff, double* rate, int32_t mode) const {
  const double pa = GetPrix(mode);
  if (coeff) *coeff = CoeffFromPrix(Prix_Public, pa);
  if (rate) *rate = TauxFromPrix(TVA, Prix_Public, pa);
}

double DrProduit::GetCoeff(int32_t mode) const { return CoeffFromPrix(mode); }
double DrProduit::GetTaux(int32_t mode) const { return TauxFromPrix(mode, 0); }

// Returns the price as given, neither rounded nor affected by the lock, so the result does not
// tell what was stored.
double DrProduit::SetPrixPublic(double price) {
  if (!(Flag2 & kPriceLocked)) Prix_Public = Intl::RoundMoney(price);
  return price;
}

// Time and reason are stamped only when the bit changes; locking twice keeps the first stamp.
// Unlocking stamps too.
void DrProduit::BloquerPVente(bool lock, uint8_t reason) {
  const int16_t flags = lock ? static_cast<int16_t>(Flag2 | kPriceLocked) : static_cast<int16_t>(Flag2 & ~kPriceLocked);
  if (flags == Flag2) return;
  Flag2 = flags;
  BlPVente_Time = SystemTime();
  BlPVente_Flags = reason;
}

void DrProduit::CalcPrixNR(double coeff, int32_t mode, int32_t force) {
  if (!NotReimbursed(Code_rembt)) return;
  const double pa = GetPrix(mode);
  if (!(std::fabs(pa) > Eps())) return;
  // Rounded here because the forced path bypasses SetPrixPublic and its rounding along with the
  // lock.
  const double price = Round(pa * coeff, 2);
  if (force)
    Prix_Public = price;
  else
    SetPrixPublic(price);
}

void DrProduit::CalcPrixNRTaux(double rate, int32_t mode, int32_t force) {
  CalcPrixNR(CoeffFromTaux(rate), mode, force);
}

double DrProduit::CalcTauxMarque(int32_t flag) {
  if (!flag || Code_rembt < 1 || NotReimbursed(Code_rembt) || Code_rembt == 8) return 0;
  // Passed as an untyped address and filled by memcpy, so the field needs no alignment.
  return CalcTauxMarque(Prix_Public, DB_TVA(TVA, 0), reinterpret_cast<char*>(this) + offsetof(db::PRODUIT, Prix_RefBD));
}

// Takes VAT and then the fee off pv, finds the tier of the rest x, and returns the margin as a
// percentage of h.
double DrProduit::CalcTauxMarque(double pv, double vatRate, void* purchaseOut) {
  const uint32_t currency = GetDevise(pv);
  // Returns the rounded price even when mbrMar suppresses the write, so the rate does not depend
  // on that setting.
  const auto store = [&](double pa) {
    pa = RoundDevise(currency, pa);
    if (purchaseOut && mbrMar.bytes[65] != '1') std::memcpy(purchaseOut, &pa, sizeof pa);
    return pa;
  };
  const double minimum = SiteAmount(14);
  const double h = pv / (1 + vatRate);
  const double x = h - SiteAmount(6);
  if (x < 0.001) {
    store(x);
    return 0;
  }
  const DB_Profile* table = db_prf[DB_PrixTauxTbl::kSection];
  const int32_t rows = table ? table->count : 0;
  // The first row whose limit lies above x wins, so rows must be in ascending order of limit. An x
  // equal to a limit belongs to the next row.
  for (int32_t i = 0; i < rows; ++i) {
    const Tier tier = TierAt(i);
    if (!(x < tier.Limit())) continue;
    const Tier first = TierAt(0);
    double pa;
    if (i == 0) {
      // If the margin falls below the minimum, the minimum replaces it. For x 12, a 0.3, b 0.2 and
      // minimum 3, the margin 2.4 is too low, so pa is 9 / 1.2 + 3 = 10.5.
      pa = first.a / (1 + first.a + first.b) * x < minimum ? (x - minimum) / (first.b + 1) + minimum
                                                           : x * first.Factor();
    } else {
      // Rows 0, 1 and the matching one: exact for tables of up to three rows
      // (the tables in use); a fourth row and beyond is priced as if it
      // followed row 1 directly.
      const Tier second = TierAt(1);
      // Each slice of x takes its own tier's factor, added up from the first.
      pa = i == 1 ? (x - first.Limit()) * second.Factor() + first.Factor() * first.Limit()
                  : (x - second.Limit()) * tier.Factor() + second.Factor() * (second.Limit() - first.Limit()) +
                        first.Factor() * first.Limit();
    }
    pa = store(pa);
    return Round((h - pa) / h * 100, 3);
  }
  store(0);
  return 0;
}

// The qualified name reads the stored field that this method hides. Only the computed average is
// rounded.
double DrProduit::MoyenPrixAHT() const {
  if (wFlag & kNoAveragePrice) return 0;
  if (Flag3 & kStoredAverage) return db::PRODUIT::MoyenPrixAHT;
  return Intl::RoundMoney(CalcMoyenPrixAHT());
}

// With stock on hand a failed request gives 0 and does not fall back on the other prices.
double DrProduit::CalcMoyenPrixAHT() const {
  if (En_stock > 0) {
    const int32_t id = CIP;
    double average = 0;
    if (DbNetCall(prices::kAveragePriceRequest, &id, sizeof id, &average, sizeof average) != 0) return 0;
    return average;
  }
  const double p = GetPrix(2);
  return std::fabs(p) >= Eps() ? p : Prix_RefBD;
}

// An average that is missing or below the tolerance falls through to GetPrix(2). An unknown
// product gives 0.
double DrProduit::PrixAchat(int32_t product) {
  DrProduit record{};
  record.CIP = product;
  if (DB_Select(0x1000 | db::PRODUIT::kTableId, &record) != dbstatus::kOk) return 0;
  if (record.En_stock > 0) {
    const double average = record.MoyenPrixAHT();
    if (average >= Eps()) return average;
  }
  return record.GetPrix(2);
}

// Negative product numbers are special lines with their own rules; the others earn the amount less
// quantity times purchase price, as in 30 - 2 * 9.25 = 11.5.
double DrProduit::CalcMarge(int32_t product, int32_t quantity, double amount) {
  switch (product) {
    case -8:
    case -9:
    case -10: {
      const uint32_t code = static_cast<uint32_t>(product);
      unsigned char reply[12] = {};
      if (DbNetCall(prices::kSpecialAmountRequest, &code, sizeof code, reply, sizeof reply) != 0) return 0;
      double value;
      int32_t vatIndex;
      std::memcpy(&value, reply, sizeof value);
      std::memcpy(&vatIndex, reply + 8, sizeof vatIndex);
      return value / (1 + DB_TVA(vatIndex, 0));
    }
    case -6: return Intl::RoundMoney(amount);
    default: break;
  }
  // The switch has already taken -6 and -8 to -10 out of this range; -2 is not in it.
  if (product == -1 || (product >= -13 && product <= -3)) return Intl::RoundMoney(amount * 0.25);
  if (product < 0 && static_cast<float>(amount) < Intl::moneyEps) return 0;
  const double pa = PrixAchat(product);
  // Without a known purchase price the margin is 0, not the whole amount.
  if (pa < Eps()) return 0;
  return Intl::RoundMoney(amount - quantity * pa);
}

void DrProduit::SetQteReserve(int16_t q) {
  QteEnReserve = q;
  if ((mbrSys.Opt6 & kHoldReserveToStock) && En_stock - q < 0) QteEnReserve = En_stock;
}

std::size_t DrProduit::FormatUnitCmd(int32_t quantity, std::span<char> out) const {
  if (out.empty()) return 0;
  if (U_commande >= 2 && quantity != 0) {
    // Rounds up to whole order units: 25 by 12 is 36 / 12 = 3, printed "3x12". The sum is 64-bit
    // so that a large quantity cannot overflow.
    const int64_t units = (static_cast<int64_t>(quantity) + U_commande - 1) / U_commande;
    return Written(out, std::snprintf(out.data(), out.size(), "%lldx%d", static_cast<long long>(units), U_commande));
  }
  char number[Intl::kNumSize];
  Intl::PrintNum(quantity, std::span(number), 0);
  return Written(out, std::snprintf(out.data(), out.size(), "%s", number));
}

char* DrProduit::FormatUnitCmd(int32_t quantity, char* text) const {
  FormatUnitCmd(quantity, std::span(text, kShortTextSize));
  return text;
}

std::size_t DrProduit::PrintContenance(std::span<char> out, int32_t contents) {
  if (out.empty()) return 0;
  out[0] = 0;
  if (contents == 0) return 0;
  // Takes the fewest decimals that lose no thousandth: 1500 needs 1, 1250 needs 2 and 1234 needs
  // 3.
  const int32_t decimals = contents % 10 ? 3 : contents % 100 ? 2 : 1;
  char number[Intl::kFloatSize];
  Intl::PrintFloat(contents / 1000.0, std::span(number), decimals, Intl::kFloatDecimalChar);
  return Written(out, std::snprintf(out.data(), out.size(), "%s", number));
}

char* DrProduit::PrintContenance(char* text, int32_t contents) {
  PrintContenance(std::span(text, kShortTextSize), contents);
  return text;
}

// With split, prints the unreserved stock before the slash: 10 with 3 reserved is "7/3".
std::size_t DrProduit::PrintEnStock(std::span<char> out, int32_t stock, int32_t reserved, int32_t split) {
  if (out.empty()) return 0;
  const int n = split ? std::snprintf(out.data(), out.size(), "%lld/%d",
                                      static_cast<long long>(stock) - reserved, reserved)
                      : std::snprintf(out.data(), out.size(), "%d", stock);
  return Written(out, n);
}

char* DrProduit::PrintEnStock(char* text, int32_t stock, int32_t reserved, int32_t split) {
  PrintEnStock(std::span(text, kShortTextSize), stock, reserved, split);
  return text;
}
