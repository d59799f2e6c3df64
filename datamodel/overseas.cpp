/*
 * Corrects prices for overseas sites and for sites whose currency has no decimals. An act is first
 * resolved to a row of the act table, by its code or through Rembt2Acte, then the row's
 * coefficient for the price kind is chosen and applied in place. DOMTOM_CorrectCA checks the site
 * and finds the row, while DOMTOM_CorrectI does the arithmetic without checking that the site is
 * overseas. The record methods at the end build on these steps. Rows are read straight from the
 * shared profile table by byte offset.
 */
#include "datamodel/overseas.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "platform/collation.h"

namespace {

constexpr int kCodeActeSection = 10;
constexpr size_t kCodeOffset = 4, kActOffset = 34, kRembtOffset = 40;
constexpr size_t kCoeffOffsets[3] = {121, 129, 137};
// The act code may fill all 6 bytes up to the next field, so it is read with a length limit and
// not as a C string.
constexpr size_t kActLength = kRembtOffset - kActOffset;

const char* const kLppr[17] = {"AAD", "AAR", "DVO", "MAC", "MAD", "PAN", "PII", "VEH", "COR",
                               "LEN", "LUN", "GLU", "PAU", "POC", "VER", "PEX", "OPT"};

const DB_Profile* Acts() { return db_prf[kCodeActeSection]; }
// Gives null for a missing table and for an index outside it, -1 included, so the result of a
// failed search can be passed in directly and tested once.
const unsigned char* Row(int32_t row) {
  const DB_Profile* acts = Acts();
  if (acts == nullptr || row < 0 || row >= acts->count) return nullptr;
  return reinterpret_cast<const unsigned char*>(acts->At(row));
}
// The fields lie at arbitrary byte offsets, such as the doubles at 121, hence memcpy instead of a
// cast.
int16_t I16(const unsigned char* row, size_t offset) {
  int16_t value;
  std::memcpy(&value, row + offset, sizeof value);
  return value;
}
double Coefficient(const unsigned char* row, int kind) {
  double value;
  std::memcpy(&value, row + kCoeffOffsets[kind], sizeof value);
  return value;
}
std::string ActCode(const unsigned char* row) {
  const char* text = reinterpret_cast<const char*>(row + kActOffset);
  return std::string(text, strnlen(text, kActLength));
}
bool SameNoCase(const std::string& a, const char* b) { return platform::CollateNoCase(a, b) == 0; }

// The first row whose field satisfies `match`, or -1.
template <class Match>
int32_t FindRow(Match match) {
  const DB_Profile* acts = Acts();
  for (int32_t i = 0; acts != nullptr && i < acts->count; ++i)
    if (match(Row(i))) return i;
  return -1;
}
int32_t RowOfCode(int32_t code) {
  return FindRow([code](const unsigned char* row) { return I16(row, kCodeOffset) == code; });
}

// The row of actCode (when above 0), else of rembtCode (when not 0).
int32_t ActRow(int32_t actCode, int32_t rembtCode) {
  // A positive act code decides alone: when it has no row, the reimbursement code is not tried.
  if (actCode > 0) return RowOfCode(actCode);
  if (rembtCode != 0) return Rembt2Acte(rembtCode, nullptr, 0);
  return -1;
}

double ReadPrice(const void* price) {
  double value;
  std::memcpy(&value, price, sizeof value);
  return value;
}
void WritePrice(void* price, double value) { std::memcpy(price, &value, sizeof value); }

// The caller must have checked that the row exists, since it is copied here without a test. Going
// overseas, the VAT is taken out, the result multiplied by the coefficient and rounded to a whole
// unit: 1021 / 1.021 * 1.3 = 1300. The inverse divides by the coefficient, puts the VAT back and
// keeps 2 decimals.
void CorrectNoDecimals(int32_t row, uint32_t flags, void* price, double c, int32_t vatIndex) {
  const uint32_t kind = flags & 0xFF;
  double rate = 0;
  // Purchase prices (kind 2) keep a rate of 0, so no VAT is taken out or added.
  if (kind == 0 || kind == 1) {
    if (vatIndex == 0) {
      DsCodeActe act;
      std::memcpy(act.bytes, Row(row), sizeof act.bytes);
      const int32_t vignette = act.NumberVIGNETTES();
      // Positions 0 to 8 of szVIGNETTES take 2.1%, position 9 ("PHN") 19.6%, and an act code not
      // in the list 5.5%.
      vatIndex = vignette <= 8 ? 1 : vignette == 9 ? 2 : 3;
    }
    rate = vatIndex == 1 ? 0.021f : vatIndex == 2 ? 0.196f : vatIndex == 3 ? 0.055f : 0.0f;
  }
  double value = ReadPrice(price);
  if (flags & overseas::kInverse) {
    value = Round(value / c * (1 + rate), 2);
  } else {
    const double excluding = flags == 1 ? value : value / (1 + rate);
    // Rounding to 4 decimals first removes the small error of the float rates, which would
    // otherwise reach the product.
    value = Round(Round(excluding, 4) * c, 0);
  }
  WritePrice(price, value);
}

}  // namespace

namespace overseas {

bool IsOverseasSite() { return (mbrSys.Options & (1 << 26)) != 0; }
bool NoDecimalCurrency() { return money::PrimaryDecimals() == 0; }

}  // namespace overseas

int32_t DsCodeActe::NumberVIGNETTES() const {
  const std::string act = ActCode(bytes);
  for (int32_t i = 0; i < 10; ++i)
    if (SameNoCase(act, szVIGNETTES[i])) return i;
  return 10;
}

bool DsCodeActe::IsLPPR(const char* code) {
  if (code == nullptr) return false;
  for (const char* lppr : kLppr)
    if (SameNoCase(code, lppr)) return true;
  return false;
}

extern "C" {

// The order matters: CorrectNoDecimals derives the VAT rate from the position found here.
const char* const szVIGNETTES[10] = {"PH1", "PH2", "PH4", "PH7", "VAG", "MX1", "MX4", "MX7", "MHU", "PHN"};

int32_t Rembt2Acte(int32_t rembtCode, int16_t* actOut, int32_t actCode) {
  // Cleared before any search, so the caller reads 0 whenever no "MX" row is found.
  if (actOut != nullptr) *actOut = 0;
  if (rembtCode != 1 && rembtCode != 2 && rembtCode != 3 && rembtCode != 7)
    return FindRow([rembtCode](const unsigned char* row) { return I16(row, kRembtOffset) == rembtCode; });
  std::string wanted = "PH?";
  bool mx = false;
  if (actCode > 0) {
    if (const unsigned char* base = Row(RowOfCode(actCode))) {
      const std::string act = ActCode(base);
      // At least three characters are needed because the third is overwritten below. This test and
      // the search are case-sensitive, unlike the vignette lookup.
      if (act.compare(0, 2, "MX") == 0 && act.size() >= 3) {
        wanted = act;
        mx = true;
      }
    }
  }
  // Code 2 with an act "MX4" looks for "MX7"; without an "MX" act it looks for "PH7".
  wanted[2] = rembtCode == 1 ? '4' : rembtCode == 2 ? '7' : rembtCode == 3 ? '1' : '2';
  const int32_t found = FindRow([&wanted](const unsigned char* row) { return ActCode(row) == wanted; });
  if (mx && found >= 0 && actOut != nullptr) *actOut = I16(Row(found), kCodeOffset);
  return found;
}

double DOMTOM_Coeff(int32_t row, uint32_t flags) {
  if (row < 0) return row;
  const unsigned char* act = Row(row);
  if (act == nullptr) return 0;
  int kind = static_cast<int>(flags & 0xFF);
  // A low byte above 2 counts as the selling price.
  if (kind > 2) kind = 0;
  double c = Coefficient(act, kind);
  while (c < Intl::moneyEps && kind > 0) c = Coefficient(act, --kind);
  return c;
}

int32_t DOMTOM_IsNotLocal(int32_t actCode, int32_t rembtCode) {
  if (!overseas::IsOverseasSite()) return 0;
  const unsigned char* act = Row(ActRow(actCode, rembtCode));
  return act != nullptr && Coefficient(act, 0) > 1.0 ? 1 : 0;
}

int32_t DOMTOM_CorrectCA(int32_t actCode, int32_t rembtCode, uint32_t flags, void* price,
                         double coeff, int32_t vatIndex) {
  // The price is left untouched on a mainland site whose currency has decimals.
  if (!overseas::IsOverseasSite() && !overseas::NoDecimalCurrency()) return -1;
  const int32_t row = ActRow(actCode, rembtCode);
  if (row < 0) return row;
  return DOMTOM_CorrectI(row, flags, price, coeff, vatIndex);
}

int32_t DOMTOM_CorrectI(int32_t row, uint32_t flags, void* price, double coeff, int32_t vatIndex) {
  if (row < 0 || price == nullptr) return row;
  if (Row(row) == nullptr) return row;  // no such row: nothing corrected
  const double c = coeff > 0.00001 ? coeff : DOMTOM_Coeff(row, flags);
  // A coefficient of practically zero would wipe out the price or, for the inverse, divide by
  // zero.
  if (c < 0.00001) return row;
  if (overseas::NoDecimalCurrency()) {
    CorrectNoDecimals(row, flags, price, c, vatIndex);
    return row;
  }
  const double p0 = ReadPrice(price);
  const uint32_t g = GetDevise(p0);
  const uint32_t kind = flags & 0xFF;
  int r = 1;
  // With this setting at '1', r stays 1 only when exactly one of the two conditions holds: the
  // euro is primary, or the price's currency g is not 0. Otherwise selling prices and
  // reimbursement bases are rounded to one decimal.
  if ((kind == 0 || kind == 1) && mbrMar.bytes[64] == '1') r = money::EuroIsPrimary() != (g != 0) ? 1 : 0;
  // Must come after the kind and the coefficient are settled, since this bit lies in the low byte
  // that selects them.
  if (MtmDigitsForPrix(p0) & money::kExtraDecimals) flags |= overseas::kFourDecimals;
  const bool four = (flags & overseas::kFourDecimals) != 0;
  const uint32_t rounding = g | (four ? money::kExtraDecimals : 0);
  auto round = [&](double x) {
    if (r == 1) return RoundDevise(rounding, x);
    return rounding == 1 ? RoundDevise(1, x * 10) / 10 : Round(x, 1);
  };
  if (!(flags & overseas::kInverse)) {
    WritePrice(price, round(p0 * c));
    return row;
  }
  double value = round(p0 / c);
  // The rounded quotient is corrected again to see how far it lands from the given price.
  const double d = round(value * c) - p0;
  const double threshold = four ? 0.00009 : 0.009;
  // The limits sit below one unit of the last decimal, so floating-point noise does not count as a
  // difference.
  const double tolerance = four ? 0.00003 : 0.003;
  double step = four ? 0.0001 : 0.01;
  if (r == 0) step *= 10;
  if (std::fabs(d) > threshold) {
    const double candidate = d > 0 ? value + step : value - step;
    // The candidate is kept only if correcting it gives back the given price.
    if (std::fabs(round(candidate * c) - p0) <= tolerance) value = candidate;
    else value = round(p0 * 10 / c) / 10;
  }
  WritePrice(price, value);
  return row;
}

int32_t DOMTOM_Correct(void*, uint32_t) { return 0; }

int32_t DOMTOM_Region(const char* postalCode, int32_t flag) {
  std::string code;
  // Blanks are dropped before the prefix test, so "97 4 00" counts as 974. Reading stops after 32
  // kept characters.
  for (const char* p = postalCode; p != nullptr && *p != 0 && code.size() < 32; ++p)
    if (*p != ' ') code += *p;
  if (code.size() >= 3 && code.compare(0, 2, "97") == 0) {
    switch (code[2]) {
      case '1': return 1;
      case '4': return 2;
      // With flag 0, the result for 972 equals that of a mainland code; only a non-zero flag tells
      // them apart.
      case '2': return 0;
      case '3': return 6;
      default: break;
    }
  }
  return flag != 0 ? -1 : 0;
}

}  // extern "C"

int32_t DOMTOM_Correct(int32_t, int32_t, uint32_t, void*) { return 0; }

bool DrSystem::ForcedMetroCodePostalCheck() const {
  // The field may be full without a NUL, hence the bounded length; only codes of exactly five
  // characters pass.
  const size_t length = strnlen(Code_Postal, sizeof Code_Postal);
  return length == 5 && std::strncmp(Code_Postal, "97", 2) != 0 && std::strncmp(Code_Postal, "98", 2) != 0;
}

double DrLPPHis::GetCoeffDOM(const char* postalCode) const {
  if (!overseas::IsOverseasSite() && !overseas::NoDecimalCurrency()) return 1.0;
  // Reading the third character is valid because the first two have already matched. 971 to 974
  // use the record's own four values, in that order.
  if (postalCode != nullptr && std::strncmp(postalCode, "97", 2) == 0 && postalCode[2] >= '1' &&
      postalCode[2] <= '4') {
    const double majorations[4] = {MAJO_DOM_1, MAJO_DOM_2, MAJO_DOM_3, MAJO_DOM_4};
    return majorations[postalCode[2] - '1'];
  }
  const std::string act(CODE_ACTE, strnlen(CODE_ACTE, sizeof CODE_ACTE));
  const unsigned char* row = Row(FindRow([&act](const unsigned char* r) { return ActCode(r) == act; }));
  if (row == nullptr) return 1.0;
  // A coefficient too small to be meaningful counts as 1.0, which the option below still divides.
  double value = Coefficient(row, 1) > Intl::moneyEps ? Coefficient(row, 1) : 1.0;
  if (mbrSys.Opt2 & static_cast<int32_t>(0x80000000u)) value /= 1.055;
  return value;
}

bool DrProduit::IsLPPRType4F(const char* code) {
  if (DsCodeActe::IsLPPR(code)) return true;
  if (code == nullptr) return false;
  for (const char* other : {"PA", "ORP", "ARO", "PDM"})
    if (SameNoCase(code, other)) return true;
  return false;
}

// Returns whether Base_rembt was written; on false the field keeps its old value.
bool DrProduit::SetBaseRembt(double base, int32_t code, int32_t mode) {
  if (!overseas::IsOverseasSite() && !overseas::NoDecimalCurrency()) {
    Base_rembt = base;
    return true;
  }
  if (mode < 0 || mode > 2) return false;
  if ((mode == 1 && code == 2) || (code == 3 && mode != 1)) return false;
  double corrected = base;
  // The mode serves as the price kind. If no act row is found, `corrected` simply stays equal to
  // the base.
  DOMTOM_CorrectCA(CodeActe, Code_rembt, static_cast<uint32_t>(mode), &corrected, 0, 0);
  const int32_t ownCode = mode == 1 ? 1 : 2;
  // An unchanged price is refused only for the mode's own code, 1 for mode 1 and 2 for the others;
  // with another code it is stored all the same.
  if (std::fabs(corrected - base) < Intl::moneyEps && code == ownCode) return false;
  Base_rembt = corrected;
  return true;
}
