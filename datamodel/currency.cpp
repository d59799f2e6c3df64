/*
 * Converts amounts between the site's primary currency and others, and rounds and compares them
 * with a precision taken from the amounts themselves. GetDeviseInfo assembles a raw currency
 * record from the site settings or the DB_Devise table, and CalcOriginalDevise divides by its
 * rate. MtmDigitsForPrix reads from an amount's decimals the flags that RoundDevise and the
 * comparisons act on. Settings are read afresh at each call, except for the two tolerances
 * InitMoneyEps stores, which need another call after the rate or Intl::moneyEps changes.
 */
#include "datamodel/currency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/intl.h"
#include "datamodel/records.h"

namespace money {
namespace {

// PrincipalEURO packs two things: a letter in the low byte and these flags above it.
constexpr uint16_t kUsesWindowsPrimary = 0x100;
constexpr uint16_t kUsesWindowsSecondary = 0x200;
constexpr uint16_t kInverseRate = 0x1000;
constexpr uint32_t kOpt2NoDecimals = 0x80000000u;
constexpr uint32_t kOpt6NoDecimals = 0x2;
constexpr double kSmallestRate = 0.00001;
constexpr uint16_t kMaxDecimals = 5;

uint16_t PrincipalEuro() { return static_cast<uint16_t>(mbrSys.PrincipalEURO); }

}  // namespace

bool EuroIsPrimary() { return (PrincipalEuro() & 0xFF) == 'F'; }

int32_t PrimaryDecimals() {
  // The Windows setting comes first, so the two no-decimals options have no effect while this flag
  // is set.
  if (PrincipalEuro() & kUsesWindowsPrimary) return Intl::bCurrDigits;
  if ((static_cast<uint32_t>(mbrSys.Opt2) & kOpt2NoDecimals) ||
      (static_cast<uint32_t>(mbrSys.Opt6) & kOpt6NoDecimals))
    return 0;
  return 2;
}

// Primary units per secondary unit: dividing by it gives secondary amounts, multiplying goes back.
// A stored 0.5 with the inverse flag set yields 2.
double SecondaryRate() {
  const double rate = mbrSys.TauxEuro;
  return PrincipalEuro() & kInverseRate ? 1 / rate : rate;
}

int32_t SecondaryDecimals() {
  return PrincipalEuro() & kUsesWindowsSecondary ? Intl::bCurrDigits : 2;
}

// Splits |value| into digits without leading zeros and the position of the decimal point among
// them; trailing zeros stay. 12.5 with one decimal gives "125" and point 2; 0.05 with two gives
// "5" and point -1. A value that is not finite, or too long for the buffer, gives no digits and
// point 0.
void RenderFixedDigits(double value, int32_t decimals, FixedDigits& out) {
  out.length = 0;
  out.point = 0;
  out.digits[0] = 0;
  out.negative = std::signbit(value);
  if (!std::isfinite(value)) return;
  char fixed[sizeof out.digits + 8];
  const int n = std::snprintf(fixed, sizeof fixed, "%.*f", std::clamp(decimals, 0, 31), std::fabs(value));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof fixed) return;
  int32_t whole = 0;  // digits before the point, leading zeros included
  bool leading = true;
  for (int i = 0; i < n; ++i) {
    const char c = fixed[i];
    if (c == '.') {
      whole = i;
      continue;
    }
    if (leading && c == '0') {
      --out.point;  // a dropped leading zero moves the point left
      continue;
    }
    leading = false;
    out.digits[out.length++] = c;
  }
  // With 0 decimals there is no point in the text, so all its characters belong to the whole part.
  if (std::memchr(fixed, '.', static_cast<size_t>(n)) == nullptr) whole = n;
  out.point += whole;
  out.digits[out.length] = 0;
}

}  // namespace money

using namespace money;

namespace {

// Currency record fields (the layout of a DB_Devise row).
constexpr size_t kLetter = 4, kLetterCopy = 5, kDecimals = 8, kName = 10, kRate = 58, kCode = 74;
// The name may use the bytes up to the rate, its terminator included: 58 - 10 = 48.
constexpr size_t kNameRoom = kRate - kName;

// The type of `value` decides how many bytes are written, so a 16-bit field needs a uint16_t; a
// plain int would overwrite the two bytes after it. Copying bytes also avoids unaligned access,
// for instance to the rate at offset 58.
template <class T>
void Put(DsDevise* record, size_t offset, T value) {
  std::memcpy(record->bytes + offset, &value, sizeof value);
}

void PutName(DsDevise* record, std::string_view name) {
  const size_t n = std::min(name.size(), kNameRoom - 1);
  std::memcpy(record->bytes + kName, name.data(), n);
  record->bytes[kName + n] = 0;
}

// The national currency's name: NameSecDevise when it is not empty and none
// of its bytes is a digit, else "F".
std::string_view NationalName() {
  const char* name = mbrSys.NameSecDevise;
  const size_t size = sizeof mbrSys.NameSecDevise;
  const bool hasDigit = std::any_of(name, name + size, [](char c) { return c >= '0' && c <= '9'; });
  if (name[0] == 0 || hasDigit) return "F";
  // strnlen stops at the end of the field, so a name that fills it needs no terminator.
  return {name, strnlen(name, size)};
}

// The primary or secondary currency of the site.
void FillSiteCurrency(DsDevise* record, bool primary) {
  // The euro is wanted when the primary is asked for and is the euro, or when the secondary is
  // asked for and the primary is not.
  const bool euro = primary == EuroIsPrimary();
  const std::string_view name = euro ? std::string_view("EUR") : NationalName();
  PutName(record, name);
  char letter = name[0];
  uint16_t decimals = 2;
  if (PrincipalEuro() & (primary ? kUsesWindowsPrimary : kUsesWindowsSecondary)) {
    decimals = Intl::bCurrDigits;
    const char symbol = Intl::szSCurrency[0];
    // With 'F' in the low byte the primary is the euro; a Windows symbol starting with 'F' is then
    // ignored and the letter stays 'E'.
    if (!primary || static_cast<uint8_t>(symbol) != (PrincipalEuro() & 0xFF)) letter = symbol;
  }
  record->bytes[kLetter] = static_cast<unsigned char>(letter);
  record->bytes[kLetterCopy] = static_cast<unsigned char>(name[0]);
  Put(record, kDecimals, decimals);
  Put(record, kRate, primary ? 1.0 : SecondaryRate());
  Put(record, kCode, static_cast<uint16_t>(primary ? mbrSys.CodeDevisePri : mbrSys.CodeDeviseSec));
}

// Together with IsSecondaryCode this covers 'E', 'F', kEuro and kNational whichever currency is
// primary, so these codes do not reach the table lookup.
bool IsPrimaryCode(uint8_t code) {
  if (code == kPrimary) return true;
  return EuroIsPrimary() ? code == 'E' || code == kEuro : code == 'F' || code == kNational;
}

bool IsSecondaryCode(uint8_t code) {
  if (code == kSecondaryCode) return true;
  return EuroIsPrimary() ? code == 'F' || code == kNational : code == 'E' || code == kEuro;
}

// A currency of the DB_Devise table, by its letter.
void FillTableCurrency(DsDevise* record, uint8_t letter) {
  const DB_Devise* table = static_cast<const DB_Devise*>(db_prf[DB_Devise::kSection]);
  const int index = table ? table->Find(static_cast<char>(letter)) : -1;
  // An unknown letter, or no table at all, gives a record named "?" with rate 1, so a conversion
  // leaves the amount as it is apart from rounding to 2 decimals.
  if (index < 0) {
    const unsigned char own = EuroIsPrimary() ? 'E' : 'F';
    record->bytes[kLetter] = own;
    record->bytes[kLetterCopy] = own;
    Put(record, kDecimals, uint16_t{2});
    PutName(record, "?");
    Put(record, kRate, 1.0);
    Put(record, kCode, static_cast<uint16_t>(mbrSys.CodeDevisePri));
    return;
  }
  std::memcpy(record->bytes, table->At(index), sizeof record->bytes);
  double rate;
  std::memcpy(&rate, record->bytes + kRate, sizeof rate);
  // The rate is used as a divisor, so a zero, negative or tiny one is replaced by 1.
  if (rate <= kSmallestRate) Put(record, kRate, 1.0);
  uint16_t decimals;
  std::memcpy(&decimals, record->bytes + kDecimals, sizeof decimals);
  if (decimals > kMaxDecimals) Put(record, kDecimals, kMaxDecimals);
  const unsigned char own = record->bytes[kLetter];
  // The copy keeps the letter's case as stored, while the main field is raised to upper case.
  record->bytes[kLetterCopy] = own;
  if (own >= 'a' && own <= 'z') record->bytes[kLetter] = static_cast<unsigned char>(own - 'a' + 'A');
}

double RecordRate(const DsDevise& record) {
  double rate;
  std::memcpy(&rate, record.bytes + kRate, sizeof rate);
  return rate;
}

int32_t RecordDecimals(const DsDevise& record) {
  uint16_t decimals;
  std::memcpy(&decimals, record.bytes + kDecimals, sizeof decimals);
  return decimals;
}

// Intl::moneyEps narrowed by the extra decimals of a difference, in single precision.
float EpsFor(double difference) {
  // One extra decimal in the difference divides the tolerance by 10, two divide it by 100, so
  // small but real differences are not swallowed.
  float eps = Intl::moneyEps;
  const uint32_t digits = MtmDigitsForPrix(difference);
  if (digits & kExtraDecimals) eps /= 10.0f;
  if (digits & kTwoExtraDecimals) eps /= 10.0f;
  return eps;
}

}  // namespace

// Writes just the rate and the decimals; the other bytes of the record keep what they held.
void GetSecondaryDeviseCours(DsDevise* record) {
  Put(record, kRate, SecondaryRate());
  Put(record, kDecimals, static_cast<uint16_t>(SecondaryDecimals()));
}

void GetDeviseInfo(DsDevise* record, uint8_t code) {
  std::memset(record->bytes, 0, sizeof record->bytes);
  if (IsPrimaryCode(code)) FillSiteCurrency(record, true);
  else if (IsSecondaryCode(code)) FillSiteCurrency(record, false);
  else FillTableCurrency(record, code);
}

char* GetDeviseLibelle(uint8_t code, char* buffer, int32_t size) {
  // Without room for even a terminator the buffer is left untouched. Otherwise the name is cut to
  // size - 1 characters.
  if (size <= 0) return buffer;
  DsDevise record;
  GetDeviseInfo(&record, code);
  const char* name = reinterpret_cast<const char*>(record.bytes + kName);
  const size_t n = std::min(strnlen(name, sizeof record.bytes - kName), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = 0;
  return buffer;
}

// Moves a result that is practically zero slightly above it, so that a converted amount rounded to
// nothing does not equal 0. With 2 decimals the limit is 2e-8, and 0 becomes 2e-10.
double CheckEMSecond(double value, int32_t decimals) {
  if (std::fabs(value / std::pow(10.0, decimals)) < 2e-10) value += value > 100000 ? 1e-6 : 2e-10;
  return value;
}

double RoundDevise(uint32_t flags, double value) {
  const bool extra = flags & kExtraDecimals;
  if (!(flags & kSecondary)) return Round(value, PrimaryDecimals() + (extra ? 2 : 0));
  // An exact zero is returned as a marker value, which MtmDigitsForPrix recognises later.
  if (value == 0) return kZeroMarker;
  const int32_t decimals = SecondaryDecimals() + (extra ? 1 : 0);
  const double rate = SecondaryRate();
  // Rounds in secondary units and converts back, so the result is still a primary amount. With
  // rate 4 and 2 decimals, 1.01 becomes 0.2525, then 0.25, then 1.00.
  return CheckEMSecond(Round(value / rate, decimals) * rate, decimals);
}

void RoundDevise(double* value, uint32_t flags) { *value = RoundDevise(flags, *value); }

uint32_t MtmDigitsForPrix(double value) {
  if (value == kZeroMarker) return kMarker;
  FixedDigits fixed;
  // Rendering with 10 decimals drops binary noise, so a computed 12.345 shows clean zeros after
  // the 5.
  RenderFixedDigits(value, 10, fixed);
  // The index of the first digit beyond the primary decimals. For 12.345 with 2 decimals it is 2 +
  // 2 = 4, the '5', giving kExtraDecimals; 12.3456 has a '6' after it and gives both flags; 12.34
  // gives 0. The lower bound keeps the index valid for small values such as 0.0005, whose point is
  // negative.
  const int32_t p = std::max(0, fixed.point + PrimaryDecimals());
  // The characters at p, p + 1 and p + 2, the end of the digits reading as 0 (NUL).
  const auto at = [&](int32_t i) { return i < fixed.length ? fixed.digits[i] : '\0'; };
  const char e1 = at(p), e2 = at(p + 1), e3 = at(p + 2);
  if (e1 >= '1' && e1 <= '9' && (e2 == 0 || (e2 == '0' && (e3 == 0 || e3 == '0'))))
    return kExtraDecimals;
  if (e1 != 0 && e2 != 0 && e2 != '0') return kExtraDecimals | kTwoExtraDecimals;
  return 0;
}

uint32_t GetDevise(double value) {
  const uint32_t digits = MtmDigitsForPrix(value);
  // An amount with extra decimals counts as an ordinary one here, so RoundEM2 rounds to the normal
  // decimals where RoundEM would keep more.
  return digits & kExtraDecimals ? 0 : digits;
}

// Rounds a value to the precision it shows itself: 12.345 has an extra decimal and so, with 2
// primary decimals, is rounded to 4.
double RoundDevise23(double value) {
  const uint32_t digits = MtmDigitsForPrix(value);
  return RoundDevise(digits == kMarker ? 0 : digits, value);
}

double RoundEM(double value, double reference) { return RoundDevise(MtmDigitsForPrix(reference), value); }

double RoundEM2(double value, double reference) { return RoundDevise(GetDevise(reference), value); }

double CalcOriginalDevise(uint8_t code, double value) {
  if (value == 0 || code == kPrimary) return value;
  DsDevise record;
  // This path leaves the rest of the local record unset, which is enough because only the rate and
  // decimals are read below.
  if (code == kSecondaryCode) GetSecondaryDeviseCours(&record);
  else GetDeviseInfo(&record, code);
  return Round(value / RecordRate(record), RecordDecimals(record));
}

double MultiMoney(uint32_t flags, double value) {
  // The low byte selects the conversion: 2 yields the national amount and 3 the euro amount,
  // whichever of them is primary. Bit 0x100 matters to case 4 alone, where it skips the rounding.
  switch (flags & 0xFF) {
    case 0: return value;
    case 1: return CalcOriginalDevise(kSecondaryCode, value);
    case 2:
      return EuroIsPrimary() ? CalcOriginalDevise(kSecondaryCode, value) : Round(value, PrimaryDecimals());
    case 3:
      return EuroIsPrimary() ? Round(value, PrimaryDecimals()) : CalcOriginalDevise(kSecondaryCode, value);
    case 4: {
      // Zero leaves early, as CheckEMSecond would otherwise turn it into 2e-10.
      if (value == 0) return 0;
      const double back = value * SecondaryRate();
      return flags & 0x100 ? CheckEMSecond(back, SecondaryDecimals()) : Round(back, SecondaryDecimals());
    }
    default: return 0;
  }
}

// The tolerance follows the difference, not the amounts: 12.345 against 12.34 differs by 0.005,
// which with 2 primary decimals is judged by a tenth of moneyEps.
bool IsDiffPA(double a, double b) {
  const double difference = std::fabs(a - b);
  return difference > static_cast<double>(EpsFor(difference));
}

bool IsGtPA(double a, double b) {
  const double difference = a - b;
  return difference > static_cast<double>(EpsFor(difference));
}

bool IsLsPA(double a, double b) {
  const double difference = a - b;
  // The digits are taken from the absolute value, so a negative difference gets the same tolerance
  // as its positive counterpart.
  return difference < -static_cast<double>(EpsFor(difference));
}

void InitMoneyEps() {
  Intl_MoneyEps = Intl::moneyEps;
  Intl_MaxMoneyEps = Intl::moneyEps;
  const float rate = static_cast<float>(SecondaryRate());
  // The rate widens the maximum or narrows the other, so the maximum is not the smaller of the
  // two. A rate of 4 makes the maximum four times moneyEps; a rate of 0.5 halves Intl_MoneyEps
  // instead.
  if (SecondaryRate() >= 1) Intl_MaxMoneyEps *= rate;
  else Intl_MoneyEps *= rate;
}
