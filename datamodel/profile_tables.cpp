// The orders and find operations of the 30 profile tables.
#include <cmath>
#include <cstring>
#include <string_view>

#include "datamodel/profile.h"
#include "platform/collation.h"

namespace {

// Fields of a row of RowSize bytes; reads outside the row do not compile.
template <int RowSize>
struct Row {
  // The field is copied out because row fields need not be aligned for their type, such as the
  // double at 26 or the i16 at 79 in some tables.
  template <class T, int Offset>
  static T Get(const void* row) {
    static_assert(Offset >= 0 && Offset + static_cast<int>(sizeof(T)) <= RowSize);
    T value;
    std::memcpy(&value, static_cast<const char*>(row) + Offset, sizeof value);
    return value;
  }
  // The view points into the row and is good only while the row stays in place. It ends at the
  // first zero byte or at the row's end, so a text without a terminator cannot lead outside the
  // row.
  template <int Offset>
  static std::string_view Text(const void* row) {
    static_assert(Offset >= 0 && Offset < RowSize);
    const char* text = static_cast<const char*>(row) + Offset;
    return {text, strnlen(text, RowSize - Offset)};
  }
};

// Comparing avoids a subtraction that could wrap or lose its sign for wide types. For the u32
// values 0x80000000 and 1 the result is 1.
template <class T>
int Sign(T a, T b) {
  return (a > b) - (a < b);
}
// A u32 key where 0 sorts after every other value.
uint64_t ZeroLast(uint32_t value) { return value == 0 ? uint64_t{1} << 32 : value; }
// These two give the collation calls one plain signature, so that Scan can take either as its
// `order`.
int NoCase(std::string_view a, std::string_view b) { return platform::CollateNoCase(a, b); }
int WithCase(std::string_view a, std::string_view b) { return platform::Collate(a, b); }

// Scans in table order for the key `get` reads; with `stopAfter`, gives up at
// the first row whose key ranks after it (`order` (row key, key) > 0).
template <class Key, class GetKey, class Order>
int Scan(const DB_Profile& table, const Key& key, GetKey get, Order order, bool stopAfter) {
  // Going upward, the first of several equal rows wins.
  for (int i = 0; i < table.count; ++i) {
    const int c = order(get(table.At(i)), key);
    if (c == 0) return i;
    // Stopping here is right only while the rows are sorted by this same key. With the keys 1, 5,
    // 3 a search for 3 ends at the 5 and gives -1.
    if (stopAfter && c > 0) return -1;
  }
  return -1;
}
// Use this only when `get` reads the leading field of the table's Compare, with the same
// signedness. Otherwise a row further on can be missed.
template <class Key, class GetKey>
int EarlyFind(const DB_Profile& table, Key key, GetKey get) {
  return Scan(table, key, get, Sign<Key>, true);
}
// Needed where the key is not what the table is sorted by. It also finds rows that were appended
// out of order.
template <class Key, class GetKey>
int FullFind(const DB_Profile& table, Key key, GetKey get) {
  return Scan(table, key, get, Sign<Key>, false);
}
// Of several equal rows the last one wins: with the keys 2, 2, 3 a search for 2 gives index 1.
template <class Key, class GetKey>
int BackwardFind(const DB_Profile& table, Key key, GetKey get) {
  for (int i = table.count - 1; i >= 0; --i)
    if (get(table.At(i)) == key) return i;
  return -1;
}

// Copies a text into a caller's buffer, cut to it.
void CopyText(std::string_view text, std::span<char> out) {
  // An empty buffer has no room even for the terminator and is left alone.
  if (out.empty()) return;
  // One byte is held back for the terminator: "Pharmacie" into a buffer of 5 becomes "Phar".
  const size_t n = std::min(text.size(), out.size() - 1);
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(out.data(), text.data(), n);
  out[n] = 0;
}

using NavetteRow = Row<DB_Navette::kRowSize>;
using EmplRow = Row<DB_Empl::kRowSize>;
using TypeFctRow = Row<DB_TypeFct::kRowSize>;
using OrganismeRow = Row<DB_Organisme::kRowSize>;
using CGestionRow = Row<DB_CGestion::kRowSize>;
using UseBankRow = Row<DB_UseBank::kRowSize>;
using BilletsRow = Row<DB_Billets::kRowSize>;
using CodeActeRow = Row<DB_CodeActe::kRowSize>;
using AdressRow = Row<DB_AdressShort::kRowSize>;
using TarifActeRow = Row<DB_TarifActe::kRowSize>;
using TauxCouvertRow = Row<DB_TauxCouvert::kRowSize>;
using NTypeRegleRow = Row<DB_NTypeRegle::kRowSize>;
using DeviseRow = Row<DB_Devise::kRowSize>;
using RegleRow = Row<DB_RegleTraiteLot::kRowSize>;
using EmplGroupRow = Row<DB_EmplGroup::kRowSize>;
using AncienTVARow = Row<DB_AncienTVA::kRowSize>;
using MotifsRow = Row<DB_Motifs::kRowSize>;
using EmetteurRow = Row<DB_Emetteur::kRowSize>;
using MotifRetourRow = Row<DB_MotifRetour::kRowSize>;

// The i16 at 4, the order of several tables.
template <int RowSize>
int CompareCodeAt4(const void* a, const void* b) {
  using R = Row<RowSize>;
  // Both values are widened to int before the subtraction, so it cannot overflow: the extreme case
  // is -32768 - 32767 = -65535.
  return R::template Get<int16_t, 4>(a) - R::template Get<int16_t, 4>(b);
}
template <int RowSize>
int16_t CodeAt4(const void* row) {
  return Row<RowSize>::template Get<int16_t, 4>(row);
}
// Rows marked deleted after the others, then the i16 at 6.
template <int RowSize, int DeletedAt>
int CompareDeletedThenOrder(const void* a, const void* b) {
  using R = Row<RowSize>;
  const bool da = R::template Get<uint32_t, DeletedAt>(a) != 0;
  const bool db = R::template Get<uint32_t, DeletedAt>(b) != 0;
  // Only zero or not zero counts. Marks of 3 and 1 are equally deleted, and the i16 at 6 then
  // decides between them.
  if (da != db) return da ? 1 : -1;
  return R::template Get<int16_t, 6>(a) - R::template Get<int16_t, 6>(b);
}
// The text at 4, case-sensitive, then the i16 at 10.
template <int RowSize>
int CompareCoverage(const void* a, const void* b) {
  using R = Row<RowSize>;
  // The code matters only between rows whose texts collate as equal, so "B" with 1 still follows
  // "a" with 2.
  if (const int c = WithCase(R::template Text<4>(a), R::template Text<4>(b))) return c;
  return R::template Get<int16_t, 10>(a) - R::template Get<int16_t, 10>(b);
}

}  // namespace

int DB_Navette::Compare(const void* a, const void* b) const {
  if (const int c = NavetteRow::Get<int16_t, 4>(a) - NavetteRow::Get<int16_t, 4>(b)) return c;
  // Rows with the same code follow the u32 at 70, with 0 after everything else: 5 comes before 0,
  // and 0xFFFFFFFF does too.
  return Sign(ZeroLast(NavetteRow::Get<uint32_t, 70>(a)), ZeroLast(NavetteRow::Get<uint32_t, 70>(b)));
}
// The code is the leading key of Compare, which is what makes the early stop valid. Of several
// rows with one code, this gives the first in table order.
int DB_Navette::Find(int16_t code) const { return EarlyFind(*this, code, CodeAt4<kRowSize>); }
// The name is no part of the order, so a greater name says nothing about the rows behind it and
// the scan runs to the end.
int DB_Navette::Find(const char* name) const {
  return Scan(*this, std::string_view(name), NavetteRow::Text<6>, WithCase, false);
}

int DB_Empl::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
int DB_Empl::Find(int16_t number) const { return EarlyFind(*this, number, CodeAt4<kRowSize>); }
// The result points into the table, not to a copy. Take what is needed from it before rows are
// inserted, moved or removed.
const DsEmpl* DB_Empl::TryFindByName(const char* name) const {
  const int i = Scan(*this, std::string_view(name), EmplRow::Text<6>, WithCase, false);
  return i < 0 ? nullptr : reinterpret_cast<const DsEmpl*>(At(i));
}

int DB_TypeFct::Compare(const void* a, const void* b) const {
  // An unsigned comparison keeps values from 0x80000000 up behind the small ones; a difference
  // cast to int would not.
  return Sign(TypeFctRow::Get<uint32_t, 4>(a), TypeFctRow::Get<uint32_t, 4>(b));
}
int DB_TypeFct::Find(uint32_t code) const { return EarlyFind(*this, code, TypeFctRow::Get<uint32_t, 4>); }

int DB_SendGros::Compare(const void* a, const void* b) const {
  using R = Row<kRowSize>;
  // This table is sorted by the i16 at 79. The field at 4 has no influence, so EarlyFind on it
  // would not be valid here.
  return R::Get<int16_t, 79>(a) - R::Get<int16_t, 79>(b);
}

int DB_MRemb::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
// `rates` may be null when only the index is wanted; otherwise it must have room for seven
// doubles.
int DB_MRemb::Find1(int16_t code, double* rates) const {
  // This return comes before `rates` is touched, so a code of 0 leaves the caller's values as they
  // were, while an unknown positive code gets the defaults.
  if (code < 1) return -1;
  const int i = EarlyFind(*this, code, CodeAt4<kRowSize>);
  if (!rates) return i;
  if (i >= 0) {
    // The seven doubles lie in a row at 26 to 81, inside the 117 bytes.
    std::memcpy(rates, At(i) + 26, kRates * sizeof(double));
    static_assert(26 + kRates * sizeof(double) <= kRowSize);
  } else {
    // Element 5 is not assigned, so a caller that needs a known value there must set it before the
    // call.
    rates[0] = rates[1] = rates[2] = rates[4] = rates[6] = 1.0;
    rates[3] = 0.0;
  }
  return i;
}

int DB_Organisme::Compare(const void* a, const void* b) const {
  return NoCase(OrganismeRow::Text<4>(a), OrganismeRow::Text<4>(b));
}
int DB_Organisme::Find(const char* name) const {
  // Without this test an empty name could match a row whose own text is empty.
  if (!name || !*name) return -1;
  return Scan(*this, std::string_view(name), OrganismeRow::Text<4>, NoCase, true);
}

int DB_CGestion::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
int DB_CGestion::Find(int16_t code) const { return EarlyFind(*this, code, CodeAt4<kRowSize>); }
std::string DB_CGestion::FindNom(int16_t code) const {
  const int i = Find(code);
  // The text is copied into a string, so the result does not depend on the row staying in place.
  return i < 0 ? std::string() : std::string(CGestionRow::Text<8>(At(i)));
}

int DB_UseBank::Compare(const void* a, const void* b) const {
  return NoCase(UseBankRow::Text<4>(a), UseBankRow::Text<4>(b));
}
int DB_UseBank::Find(const char* name) const {
  // A null name is searched for as "", which can match a row with an empty text.
  // DB_Organisme::Find rejects both instead.
  return Scan(*this, std::string_view(name ? name : ""), UseBankRow::Text<4>, NoCase, true);
}

int DB_Billets::Compare(const void* a, const void* b) const {
  // The byte at 4 is signed and the one at 5 unsigned: -1 comes before 1 in the first, and 200
  // comes after 1 in the second.
  if (const int c = BilletsRow::Get<int8_t, 4>(a) - BilletsRow::Get<int8_t, 4>(b)) return c;
  if (const int c = BilletsRow::Get<uint8_t, 5>(a) - BilletsRow::Get<uint8_t, 5>(b)) return c;
  const double x = BilletsRow::Get<double, 26>(a), y = BilletsRow::Get<double, 26>(b);
  // Amounts no more than 0.001 apart count as equal, for instance 5.0 and 5.0005.
  if (std::fabs(x - y) <= 0.001) return 0;
  return x > y ? -1 : 1;  // larger amounts first
}

int DB_Sorties::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
int DB_Sorties::Find(int16_t code) const { return EarlyFind(*this, code, CodeAt4<kRowSize>); }

int DB_CodeActe::Compare(const void* a, const void* b) const {
  // The order is by the act text at 34. The code at 4 is scattered through the table, which is why
  // the code lookups below scan it all.
  return WithCase(CodeActeRow::Text<34>(a), CodeActeRow::Text<34>(b));
}
int DB_CodeActe::Find(int16_t code, std::span<char> name, std::span<char> act) const {
  const int i = FullFind(*this, code, CodeAt4<kRowSize>);
  // When nothing was found, an empty view is passed on, so neither buffer keeps text from an
  // earlier call.
  CopyText(i < 0 ? std::string_view() : CodeActeRow::Text<6>(At(i)), name);
  CopyText(i < 0 ? std::string_view() : CodeActeRow::Text<34>(At(i)), act);
  return i;
}
std::string DB_CodeActe::GetActe(int16_t code, int which) const {
  const int i = FullFind(*this, code, CodeAt4<kRowSize>);
  if (i < 0) return {};
  return std::string(which ? CodeActeRow::Text<34>(At(i)) : CodeActeRow::Text<115>(At(i)));
}
int16_t DB_CodeActe::GetMaxCode() const {
  int16_t largest = 0;
  for (int i = 0; i < count; ++i) {
    const int16_t code = CodeAt4<kRowSize>(At(i));
    // The first row's code is taken whatever its sign. A table holding only -3 and -7 thus gives
    // -3 and not the starting 0.
    if (i == 0 || code > largest) largest = code;
  }
  return largest;
}

int DB_AdressShort::Compare(const void* a, const void* b) const {
  if (const int c = WithCase(AdressRow::Text<60>(a), AdressRow::Text<60>(b))) return c;
  return WithCase(AdressRow::Text<4>(a), AdressRow::Text<4>(b));
}
int DB_AdressShort::Find(const char* text, int kind) const {
  // Kinds outside 0 to 3 are turned away here, because the choice below would treat them like kind
  // 0.
  if (kind < 0 || kind > 3 || !text) return -1;
  const std::string_view key(text);
  // None of the texts searched leads the table's order, so every row is tried until one matches.
  // For kind 1 a match in either of its two texts is enough.
  for (int i = 0; i < count; ++i) {
    const char* row = At(i);
    const bool hit = kind == 1   ? NoCase(AdressRow::Text<48>(row), key) == 0 ||
                                     NoCase(AdressRow::Text<100>(row), key) == 0
                     : kind == 2 ? NoCase(AdressRow::Text<100>(row), key) == 0
                                 : NoCase(AdressRow::Text<40>(row), key) == 0;
    if (hit) return i;
  }
  return -1;
}

int DB_PrixTauxTbl::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }

int DB_TarifActe::Compare(const void* a, const void* b) const {
  using R = TarifActeRow;
  if (const int c = R::Get<int16_t, 4>(a) - R::Get<int16_t, 4>(b)) return c;
  if (const int c = R::Get<int16_t, 6>(a) - R::Get<int16_t, 6>(b)) return c;
  // Within one pair of codes, rows with a u32 of 0 at 18 come last: 9 is ahead of 0.
  if (const int c = Sign(ZeroLast(R::Get<uint32_t, 18>(a)), ZeroLast(R::Get<uint32_t, 18>(b)))) return c;
  return R::Get<int16_t, 8>(a) - R::Get<int16_t, 8>(b);
}

int DB_Tarex::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }

int DB_OrthoRubr::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
// The table is sorted by this code, yet the scan does not rely on it: a 3 appended behind a 5 is
// still found.
int DB_OrthoRubr::Find(int16_t code) const { return FullFind(*this, code, CodeAt4<kRowSize>); }

int DB_OrthoMesures::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
int DB_OrthoMesures::Find(int16_t code) const { return FullFind(*this, code, CodeAt4<kRowSize>); }

int DB_Couvert::Compare(const void* a, const void* b) const { return CompareCoverage<kRowSize>(a, b); }

int DB_TauxCouvert::Compare(const void* a, const void* b) const { return CompareCoverage<kRowSize>(a, b); }
// Two fields must agree, so this has its own loop. A row with the right code but a nonzero i16 at
// 74 is passed over, and a later one can still match.
int DB_TauxCouvert::Find(int16_t code) const {
  for (int i = 0; i < count; ++i)
    if (TauxCouvertRow::Get<int16_t, 10>(At(i)) == code && TauxCouvertRow::Get<int16_t, 74>(At(i)) == 0)
      return i;
  return -1;
}

int DB_NTypeRegle::Compare(const void* a, const void* b) const {
  return CompareDeletedThenOrder<kRowSize, 78>(a, b);
}
int DB_NTypeRegle::Find(char code) const { return FullFind(*this, code, NTypeRegleRow::Get<char, 4>); }

int DB_Devise::Compare(const void* a, const void* b) const { return CompareDeletedThenOrder<kRowSize, 70>(a, b); }
// The letter is not part of the order. While the table is in order its live rows come first, so a
// live row wins over a deleted one with the same letter.
int DB_Devise::Find(char letter) const { return FullFind(*this, letter, DeviseRow::Get<char, 4>); }

int DB_RegleTraiteLot::Compare(const void* a, const void* b) const {
  if (const int c = RegleRow::Get<uint8_t, 4>(a) - RegleRow::Get<uint8_t, 4>(b)) return c;
  static_assert(5 + 4 <= kRowSize);
  // The four bytes are ranked one by one as unsigned values, the first weighing most. A leading
  // 0x80 follows a leading 0x01, and no integer byte order is involved.
  return std::memcmp(static_cast<const char*>(a) + 5, static_cast<const char*>(b) + 5, 4);
}

int DB_CGTranches::Compare(const void* a, const void* b) const { return CompareCodeAt4<kRowSize>(a, b); }
int DB_CGTranches::Find(int16_t code) const { return EarlyFind(*this, code, CodeAt4<kRowSize>); }

int DB_Remplacant::Compare(const void* a, const void* b) const {
  using R = Row<kRowSize>;
  return NoCase(R::Text<4>(a), R::Text<4>(b));
}

int DB_EmplGroup::Compare(const void* a, const void* b) const {
  // Groups whose names differ only in case are ranked by their code: "ADMIN" with 9 follows
  // "admin" with 1.
  if (const int c = NoCase(EmplGroupRow::Text<6>(a), EmplGroupRow::Text<6>(b))) return c;
  return CompareCodeAt4<kRowSize>(a, b);
}
int DB_EmplGroup::Find(uint16_t group) {
  const DB_Profile* table = db_prf[kSection];
  // Being static, this can run before the tables exist; a missing table gives -1 like an unknown
  // group. The code is read unsigned here and signed in Compare, which does no harm since the full
  // scan only tests for equality.
  return table ? FullFind(*table, group, EmplGroupRow::Get<uint16_t, 4>) : -1;
}

int DB_DrapeauType::Compare(const void* a, const void* b) const {
  using R = Row<kRowSize>;
  return R::Get<uint8_t, 4>(a) - R::Get<uint8_t, 4>(b);
}

int DB_AncienTVA::Compare(const void* a, const void* b) const {
  const uint32_t x = AncienTVARow::Get<uint32_t, 14>(a), y = AncienTVARow::Get<uint32_t, 14>(b);
  // The wrapped difference is read as signed. 0xF0000000 - 0x10000000 gives 0xE0000000, which is
  // negative, so the first value sorts ahead.
  return static_cast<int32_t>(x - y);
}
// In an ordered table, the last row with this index is the one that ranks highest by the u32 at
// 14.
int DB_AncienTVA::Find(int16_t index) const { return BackwardFind(*this, index, CodeAt4<kRowSize>); }

int DB_Motifs::Compare(const void* a, const void* b) const {
  return MotifsRow::Get<int16_t, 7>(a) - MotifsRow::Get<int16_t, 7>(b);
}
// The code is compared for equality only, so reading it unsigned here and signed in Compare makes
// no difference.
int DB_Motifs::Find(uint16_t code) const { return BackwardFind(*this, code, MotifsRow::Get<uint16_t, 7>); }

int DB_Emetteur::Compare(const void* a, const void* b) const {
  if (const int c = EmetteurRow::Get<uint8_t, 4>(a) - EmetteurRow::Get<uint8_t, 4>(b)) return c;
  // The texts are compared only within one value of the byte at 4: a row with 2 follows a row with
  // 1 whatever both contain.
  if (const int c = WithCase(EmetteurRow::Text<5>(a), EmetteurRow::Text<5>(b))) return c;
  return WithCase(EmetteurRow::Text<45>(a), EmetteurRow::Text<45>(b));
}

int DB_MotifRetour::Compare(const void* a, const void* b) const {
  return MotifRetourRow::Get<uint16_t, 4>(a) - MotifRetourRow::Get<uint16_t, 4>(b);
}
int DB_MotifRetour::Find(uint16_t code) const {
  // Key and order both read the field as unsigned. With a signed reading 40000 would be negative,
  // and the early stop would no longer agree with Compare.
  return EarlyFind(*this, code, MotifRetourRow::Get<uint16_t, 4>);
}
