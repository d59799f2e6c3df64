/*
 * Implements behaviour of the record classes and the site parameters on top of DB_ requests and
 * client parameters. Insurer links are either built from the insurer's own fields or read from the
 * database. Invoice states are derived from amounts due and paid, and customs codes are converted
 * between text and numbers. Sales statistics keep 30 month and 21 day counters, newest first,
 * which are shifted whenever a later date arrives.
 */
#include "datamodel/domain_records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/intl.h"
#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"

namespace {

constexpr int32_t kMutuel = 5, kMutuRemb = 101, kStProd = 32;
constexpr uint32_t kSelectByKeyPrefix = 0x1000, kSelectByProduct = 0x700;
constexpr int kMonths = 30, kDays = 21;

// `from` needs no terminator within `most` bytes, and the result always has one, with the rest of
// the field zeroed. Four bytes of room turn ABCDEF into ABC. `size` must be at least 1, and the
// two areas must not overlap, since `to` is cleared before the copy.
void CopyText(char* to, size_t size, const char* from, size_t most) {
  const size_t n = std::min(strnlen(from, most), size - 1);
  std::memset(to, 0, size);
  std::memcpy(to, from, n);
}

// Months counted from January 1980 as 0, so March 2024 is 44 * 12 + 2 = 530.
int32_t MonthIndex(TPackedDate date) { return (Year(date) - 1980) * 12 + Month(date) - 1; }

// The counters of a record, read and written through memcpy.
struct Counters {
  int32_t months[kMonths];
  int16_t days[kDays];
};
Counters Read(const DrStProduit& record) {
  Counters c;
  std::memcpy(c.months, reinterpret_cast<const char*>(&record) + offsetof(db::STPROD, V1), sizeof c.months);
  std::memcpy(c.days, reinterpret_cast<const char*>(&record) + offsetof(db::STPROD, nO1), sizeof c.days);
  return c;
}
void Write(DrStProduit& record, const Counters& c) {
  std::memcpy(reinterpret_cast<char*>(&record) + offsetof(db::STPROD, V1), c.months, sizeof c.months);
  std::memcpy(reinterpret_cast<char*>(&record) + offsetof(db::STPROD, nO1), c.days, sizeof c.days);
}
// Read and Write copy each series as one block. This checks that the 30 months end exactly where
// the days begin.
static_assert(offsetof(db::STPROD, nO1) == offsetof(db::STPROD, V1) + sizeof(int32_t) * kMonths);

// Moves the counters `by` places to the older side; the new ones are zero.
template <class T, size_t N>
void Shift(T (&counters)[N], int64_t by) {
  if (by <= 0) return;
  // Runs from the oldest place down so that each source is read before it is overwritten: 5 3 1
  // moved by 1 becomes 0 5 3. Moving by N or more clears everything.
  for (int64_t i = static_cast<int64_t>(N) - 1; i >= 0; --i)
    counters[i] = i - by >= 0 ? counters[i - by] : T{0};
}

// Takes a MonthIndex value apart again: 530 gives month 3 of 2024, which has 31 days.
int32_t DaysOfMonthIndex(int32_t month) { return MonthDayCount(month % 12 + 1, 1980 + month / 12); }

}  // namespace

// Insurers.

void DrMutuel::SetCodeVitale0(const char* code) { CopyText(CodeVitale, sizeof CodeVitale, code ? code : "", 11); }

// Contract 0 is not read from the database; its link is made from the insurer's own code fields.
// Returns 0 only when there is neither a Code_MutuRemb (all 16 bits set) nor a CodeVitale.
int32_t DrMutuel::Gen0TIMutuRemb(DrMutuRemb& link) const {
  std::memset(&link, 0, sizeof link);
  if (static_cast<uint16_t>(Code_MutuRemb) == 65535 && CodeVitale[0] == 0) {
    link.CodeMRembt = -1;
    return 0;
  }
  CopyText(link.Mutu_Code, sizeof link.Mutu_Code, Code, sizeof Code);
  link.TIMutuContrat = 0;
  link.CodeMRembt = Code_MutuRemb;
  CopyText(link.CodeVitale, sizeof link.CodeVitale, CodeVitale, sizeof CodeVitale);
  return 1;
}

// The counterpart of Gen0TIMutuRemb. It changes the insurer in memory only; storing it is up to
// the caller.
void DrMutuel::Set0TIMutuRemb(const DrMutuRemb& link) {
  Code_MutuRemb = link.CodeMRembt;
  CopyText(CodeVitale, sizeof CodeVitale, link.CodeVitale, sizeof link.CodeVitale);
}

int32_t DrMutuel::GetMutuRemb(DrMutuRemb& link, int16_t contract) const {
  if (contract == 0) return Gen0TIMutuRemb(link);
  // Without this flag the insurer has no further contracts to look for: no request is sent and
  // `link` stays untouched.
  if (!(MutFlg & 0x40)) return 0;
  std::memset(&link, 0, sizeof link);
  // Insurer code and contract number must be in place before the select, which finds the row by
  // them.
  CopyText(link.Mutu_Code, sizeof link.Mutu_Code, Code, sizeof Code);
  link.TIMutuContrat = contract;
  return DB_Select(kMutuRemb | kSelectByKeyPrefix, &link) == 0 ? 1 : 0;
}

int32_t DrMutuel::GetMutuRemb(DrMutuRemb& link, const char* insurerCode, int16_t contract) {
  DrMutuel insurer{};
  CopyText(insurer.Code, sizeof insurer.Code, insurerCode ? insurerCode : "", sizeof insurer.Code);
  // The same object serves as key and result, so the code set above is replaced by the full
  // insurer row. On a miss `link` is not touched.
  if (DB_SelectPKey(kMutuel, &insurer, &insurer) != 0) return 0;
  return insurer.GetMutuRemb(link, contract);
}

int16_t DrMutuel::GetCodeMRemb(int16_t contract) const {
  DrMutuRemb link;
  // -1 means no link, but a contract 0 link that has only a CodeVitale also carries -1.
  return GetMutuRemb(link, contract) ? link.CodeMRembt : int16_t{-1};
}

int16_t DrMutuel::GetCodeMRemb(const char* insurerCode, int16_t contract) {
  DrMutuRemb link;
  return GetMutuRemb(link, insurerCode, contract) ? link.CodeMRembt : int16_t{-1};
}

DrMutuRemb* TCollectionMutuRemb::InsertNew() {
  int16_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    int16_t contract;
    std::memcpy(&contract, At(i) + offsetof(db::MUTUREMB, TIMutuContrat), sizeof contract);
    // Gaps are not filled: contracts 0, 1 and 4 give 5. The numbers are read before Insert so that
    // the new item does not take part.
    next = std::max<int16_t>(next, static_cast<int16_t>(contract + 1));
  }
  auto* link = static_cast<DrMutuRemb*>(Insert(-1, nullptr));
  if (link != nullptr) link->TIMutuContrat = next;
  return link;
}

// Invoices.

void DrOrder::CalcEtat() {
  // Amounts that differ by no more than this tolerance count as equal, so rounding does not keep
  // an invoice open.
  const double eps = Intl::moneyEps;
  const double ssDue = Total_Remb_SS, ssPaid = SS_Regle, mutuDue = Total_Remb_Mutu, mutuPaid = Mutu_Regle;
  // 'R' means both shares are settled, 'S' only the SS one, 'M' only the Mutu one, and 0 neither.
  // With SS 10 due and paid and Mutu 5 due and unpaid the state is 'S'; with nothing due on the
  // Mutu side it is 'R'. Nothing due on either side gives 0.
  if (ssPaid + eps >= ssDue && ssDue > eps) {
    Etat = mutuPaid + eps >= mutuDue ? 'R' : 'S';
  } else if (mutuDue >= eps && mutuPaid + eps >= mutuDue) {
    Etat = ssDue >= eps ? 'M' : 'R';
  } else {
    Etat = 0;
  }
  // Only these three letters change; any other state is left alone.
  auto settle = [](char& state) {
    if (state == 't') state = 'T';
    else if (state == 'e') state = 'E';
    else if (state == 'L') state = 0;
  };
  // Each side is settled when Etat says it is paid, or when the invoice type has one of that
  // side's bits.
  if (Etat == 'S' || Etat == 'R' || (Type_facture & (0x1000 | 0x8))) settle(EtatT_SS);
  if (Etat == 'M' || Etat == 'R' || (Type_facture & (0x2000 | 0x10))) settle(EtatT_Mutu);
  // Has to follow the settle calls, because they can produce the 'T' tested here. An 'R' set at
  // this point no longer settles the other side.
  if (((Type_facture & 0x8000) || (static_cast<uint16_t>(Rang) >> 8) != 0) && (EtatT_SS == 'T' || EtatT_Mutu == 'T'))
    Etat = 'R';
}

// Categories.

DrCategor::DrCategor() : db::CATEGOR{} {
  OM = -100;
  OMR = -100;
}

void DsCategDouances::Init(const DrCategor& category) {
  // One byte longer than the field, since strtol needs a terminator that the stored code may not
  // have.
  char codeText[sizeof category.Code_Categorie + 1] = {};
  std::memcpy(codeText, category.Code_Categorie, sizeof category.Code_Categorie);
  code = static_cast<int32_t>(std::strtol(codeText, nullptr, 10));
  CopyText(label, sizeof label, category.Libelle, sizeof category.Libelle);
  OM = category.OM;
  OMR = category.OMR;
}

void DsCategDouances::Save(DrCategor& category) const {
  // Clears every stored field, so whatever the category held besides code, label, OM and OMR is
  // lost.
  std::memset(static_cast<db::CATEGOR*>(&category), 0, sizeof(db::CATEGOR));
  std::snprintf(category.Code_Categorie, sizeof category.Code_Categorie, "%d", code);
  CopyText(category.Libelle, sizeof category.Libelle, label, sizeof label);
  category.OM = OM;
  category.OMR = OMR;
}

// Pads on the right: 12 becomes 12000000, and a number with 8 digits stays as it is. Zero is valid
// and must skip the multiplication, which would never end for it.
int32_t DsCategDouances::ConvertCode(const char* text, int32_t* ok) {
  if (ok) *ok = 0;
  int32_t valid = 0;
  int32_t number = Intl::ScanNum(text ? text : "", &valid);
  if (!valid || number < 0 || number > 99999999) return 0;
  if (ok) *ok = 1;
  while (number != 0 && number < 10000000) number *= 10;
  return number;
}

char* DsCategDouances::PrintCodeI(int32_t code, char* text) {
  if (text == nullptr) return text;
  text[0] = 0;
  if (code == 0) return text;
  // 12000000 prints as 12 and 12340000 as 1234. 12000078 prints as 1200 00 78: the middle pair
  // appears even when zero, because the last pair follows it.
  int at = code % 1000000 != 0 ? std::snprintf(text, 16, "%04d", code / 10000 % 10000)
                               : std::snprintf(text, 16, "%02d", code / 1000000 % 100);
  if (code % 10000 > 0) {
    at += std::snprintf(text + at, static_cast<size_t>(16 - at), " %02d", code / 100 % 100);
    if (code % 100 > 0) std::snprintf(text + at, static_cast<size_t>(16 - at), " %02d", code % 100);
  }
  return text;
}

// Sales statistics.

int32_t DrStProduit::VenteDaysDifference(int32_t month1, int32_t day1, int32_t month2, int32_t day2) {
  // The first date minus the second, in days; exact only within one month or between neighbouring
  // months. Day 3 of March 2024 against day 28 of February is 3 + 29 - 28 = 4. Otherwise the
  // answer is 26 or -26, which lies beyond the 21 day counters. A missing date counts as the older
  // one.
  if (month1 == month2) return day1 - day2;
  if (day2 < 1 || month2 <= 0) return 26;
  if (month1 < 1 || day1 <= 0) return -26;
  if (month1 == month2 - 1) return day1 - (DaysOfMonthIndex(month1) + day2);
  if (month1 == month2 + 1) return day1 + DaysOfMonthIndex(month2) - day2;
  return month1 < month2 ? -26 : 26;
}

// Books a quantity on a date. With a product number the row is loaded, changed and stored; with 0
// only this object changes, and the caller stores it.
int32_t DrStProduit::Add(int32_t product, int32_t month, int32_t day, int32_t quantity) {
  bool found = true;
  if (product != 0) {
    std::memset(static_cast<db::STPROD*>(this), 0, sizeof(db::STPROD));
    CIP = product;
    found = DB_Select(kStProd | kSelectByProduct, this) == 0;
    if (!found) {
      // Cleared again because the select may have written to the record; the row is then inserted
      // rather than updated.
      std::memset(static_cast<db::STPROD*>(this), 0, sizeof(db::STPROD));
      CIP = product;
    }
  }
  const TPackedDate today = ToDay();
  const int32_t current = MonthIndex(today);
  // Later dates are booked on today, with one day of tolerance inside the current month: on the
  // 10th, day 11 is kept and day 12 becomes 10.
  if (month > current || (month == current && day > Day(today) + 1)) {
    month = current;
    day = Day(today);
  }
  if (month <= LastMonth - kMonths) return 0;  // older than every counter
  Counters c = Read(*this);
  // Must be computed before LastDay and LastMonth change below. A negative value means the sale is
  // newer than the newest counter.
  const int32_t d = VenteDaysDifference(LastMonth, LastDay, month, day);
  if (d < kDays) {
    if (d < 0) {
      Shift(c.days, -int64_t{d});
      LastDay = static_cast<int16_t>(day);
    }
    // After a shift the new day is at index 0, so a negative difference is raised to 0. Sales 21
    // or more days old skip this and count only in their month.
    c.days[std::max(d, 0)] = static_cast<int16_t>(c.days[std::max(d, 0)] + quantity);
  }
  if (month > LastMonth) {
    Shift(c.months, int64_t{month} - LastMonth);
    LastMonth = static_cast<int16_t>(month);
  }
  // LastMonth is now at least `month`, and the early return above bounds the distance: with
  // LastMonth 530, month 501 uses index 29, the last one.
  c.months[LastMonth - month] += quantity;
  Write(*this, c);
  if (product == 0) return 0;
  return found ? DB_UpdateRow(kStProd, this) : DB_InsertRow(kStProd, this);
}

// Adds the other record's counters to this one in memory, lining both series up on the later date.
// Nothing is stored.
void DrStProduit::AddStatistiq(const DrStProduit& other) {
  Counters mine = Read(*this);
  const Counters theirs = Read(other);
  // Days: the later latest day is kept; the other series moves by the difference.
  const int32_t d = VenteDaysDifference(LastMonth, LastDay, other.LastMonth, other.LastDay);
  // How many places their counters move to the older side: with d = 3 their newest day is added to
  // index 3. At 21 or more the loop below adds nothing.
  int64_t theirDayShift = d;
  if (d < 0) {
    Shift(mine.days, -int64_t{d});
    LastDay = other.LastDay;
    theirDayShift = 0;
  }
  for (int i = 0; i + theirDayShift < kDays; ++i)
    mine.days[i + theirDayShift] = static_cast<int16_t>(mine.days[i + theirDayShift] + theirs.days[i]);
  // Months: the same on the later latest month.
  const int32_t latest = std::max<int32_t>(LastMonth, other.LastMonth);
  // Moves nothing when this record already has the latest month; in that case their series is
  // offset instead.
  Shift(mine.months, int64_t{latest} - LastMonth);
  const int64_t theirMonthShift = int64_t{latest} - other.LastMonth;
  for (int i = 0; i + theirMonthShift < kMonths; ++i) mine.months[i + theirMonthShift] += theirs.months[i];
  LastMonth = static_cast<int16_t>(latest);
  Write(*this, mine);
}

int32_t DrStProduit::TestLoadChain() {
  // The record is both input and reply buffer, and the raw network result is returned without
  // being turned into a row status.
  return DbNetCall(0xF00E8, this, sizeof(db::STPROD), this, sizeof(db::STPROD));
}

int32_t TestLoadChain() { return 0; }

void DrMQ_Form::SetProdPrescrType(int32_t type) {
  switch (type) {
    case 1: Liste[0] = 'S'; break;
    case 2: Liste[0] = 'I'; break;
    case 4: Liste[0] = 'P'; break;
    default: Liste[0] = 0; break;
  }
}

// Other members.

int32_t DrBordEnt::PrintCliNoBord(int32_t number, char* text, int32_t size) {
  // Writes C and the number padded to six digits: 42 gives C000042 and returns 5, the position of
  // its first digit. Longer numbers widen the text.
  if (text == nullptr || number < 0) return -1;
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", number);
  const int width = std::max(length, 6) + 1;  // "C" and at least six digits
  // One more than the width, for the terminator. Nothing is written when the text does not fit.
  if (width + 1 > size) return -1;
  std::memset(text, '0', static_cast<size_t>(width));
  text[0] = 'C';
  std::memcpy(text + width - length, digits, static_cast<size_t>(length));
  text[width] = 0;
  return width - length;
}

const char* DrMutCli::GetMutCode(int32_t kind, int32_t* length) {
  if (length) *length = 3;
  // This option overrides `kind`. The codes are constant strings, all three letters long, which is
  // why the length can be set up front.
  if (mbrSys.Opt6 & 0x2) return "CPS";
  switch (kind) {
    case 2: return "COM";
    case 3: return "FON";
    case 6: return "SLN";
    case 7: return "GAN";
    default: return "MPL";
  }
}

// Site parameters.

namespace siteparams {

TDTime GetCmdToDay() {
  char value[33] = {};
  clientseam::GetParam("C?", "PA_FalseToday", value, sizeof value);
  // The cast is needed because isdigit is undefined for negative char values.
  if (std::isdigit(static_cast<unsigned char>(value[0]))) {
    const TDTime time = Intl::ScanDateTime(value);
    if (time != 0) return time;
  }
  return SystemTime();
}

int32_t GetSaDRegimeFromIni() {
  char value[33] = {};
  clientseam::GetParam("CSaveDistance", "SaD", value, sizeof value);
  if (std::atoi(value) != 0) return 1;
  value[0] = 0;
  clientseam::GetParam("CSaveDistance", "NoLite", value, sizeof value);
  return std::atoi(value) != 0 ? 0 : 2;
}

void SaveSaDRegime(int32_t regime) {
  // Regimes 0 and 2 both store SaD as 0; only regime 0 also writes Install.
  if (regime == 0) clientseam::SetParam("CSaveDistance", "Install", "0,1");
  clientseam::SetParam("CSaveDistance", "SaD", regime == 1 ? "1" : "0");
}

void FillCliCompDates(int32_t client, TPackedDate date1, TPackedDate date2, TCollect& list) {
  if (client == 0 || (static_cast<int32_t>(date1) <= 0 && date2 == 0)) return;
  // Items are copied with the size of CliCompDates, so a list with another item size is left
  // alone.
  if (list.itemSize != sizeof(CliCompDates)) return;
  CliCompDates item{};
  int32_t index = 0;
  for (; index < list.count; ++index) {
    std::memcpy(&item, list.At(index), sizeof item);
    if (item.client == client) break;
  }
  if (index == list.count) {
    // After a failed search `item` still holds the last entry compared, so it is reset before
    // being appended.
    item = {client, 0, 0};
    if (list.Insert(-1, &item) == nullptr) return;
  }
  item.date1 = std::max(item.date1, date1);
  item.date2 = std::max(item.date2, date2);
  // `item` is a copy, so the merged dates must be written back to the list.
  std::memcpy(list.At(index), &item, sizeof item);
}

}  // namespace siteparams
