/*
 * Finds what a product costs at a supplier and records purchase prices. GetPrix, GetRemise and
 * GetCoeffApproch read their row through GetProdPrix, and so through one process-wide cache that
 * asks the database on a miss; the default supplier lookups and UpdateProdPrix go to the database
 * directly. Cached rows, misses included, stay as loaded until they are evicted or ResetDisp
 * empties the cache. The lookups return 0 for found and 1 for not found, whereas DrProdPrix::Get
 * returns a database status.
 */
#include "datamodel/supplier_prices.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/intl.h"
#include "datamodel/currency.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"

namespace {

constexpr uint8_t kKeptPriority = 0x20;  // Prioritet
constexpr uint32_t kFouTypeSix = 0x200;  // mbrSys.Opt7
constexpr int16_t kKindBits = 0x7C;      // DrFournis::Flags
constexpr uint8_t kKindSix = 0x10;       // DrFournis::Flags2

// A supplier code as stored: at most 7 characters, NUL-padded to 8.
struct SupplierCode {
  char text[8] = {};
  explicit SupplierCode(const char* supplier) {
    if (supplier) std::memcpy(text, supplier, strnlen(supplier, sizeof text - 1));
  }
  bool Empty() const { return text[0] == 0; }
  bool Matches(const char (&code)[8]) const { return std::strncmp(text, code, sizeof text) == 0; }
};

// A slot is empty exactly when record.CIP is 0. found is 0 for a remembered miss, and latest marks
// a row that was asked for without a supplier.
struct CacheEntry {
  DrProdPrix record;
  uint32_t uses;
  uint32_t found;
  uint32_t latest;
};

class Cache {
 public:
  int32_t Lookup(int32_t product, const char* supplier, DrProdPrix* out) {
    const SupplierCode code(supplier);
    {
      std::lock_guard lock(mutex_);
      if (CacheEntry* e = Find(product, code)) return Use(*e, out);
    }
    CacheEntry loaded{};
    if (code.Empty()) {
      // The row that comes back carries a real supplier code, so this mark is what lets a later
      // lookup without a supplier find it.
      loaded.latest = 1;
      loaded.found = loaded.record.GetLast(product, 0, 0) == 0;
    } else {
      loaded.found = loaded.record.Get(product, code.text) == dbstatus::kOk;
    }
    // A row not found stays cached as not found for this product.
    if (!loaded.found) {
      std::memset(&loaded.record, 0, sizeof loaded.record);
      // The key is put back after the clearing: with CIP 0 the slot would count as empty and end
      // the search in Find.
      loaded.record.CIP = product;
      std::memcpy(loaded.record.Code_Fourn, code.text, sizeof code.text);
    }
    std::lock_guard lock(mutex_);
    CacheEntry* e = Find(product, code);  // another thread may have loaded it meanwhile
    if (!e) {
      e = Free();
      *e = loaded;
    }
    return Use(*e, out);
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    std::memset(entries_, 0, sizeof entries_);
  }

 private:
  CacheEntry* Find(int32_t product, const SupplierCode& code) {
    for (CacheEntry& e : entries_) {
      // Slots fill from the front and are emptied only all together, so the first empty one ends
      // the used part.
      if (e.record.CIP == 0) break;
      if (e.record.CIP == product && (code.Matches(e.record.Code_Fourn) || (e.latest && code.Empty()))) return &e;
    }
    return nullptr;
  }

  CacheEntry* Free() {
    CacheEntry* least = &entries_[0];
    for (CacheEntry& e : entries_) {
      if (e.record.CIP == 0) return &e;
      if (e.uses < least->uses) least = &e;
    }
    return least;
  }

  // Call with the mutex held, since it changes the count and reads the shared row.
  static int32_t Use(CacheEntry& e, DrProdPrix* out) {
    ++e.uses;
    if (e.found) {
      if (out) *out = e.record;
      return 0;
    }
    if (out) std::memset(out, 0, sizeof *out);
    return 1;
  }

  std::mutex mutex_;
  CacheEntry entries_[supplier_prices::kCacheEntries] = {};
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The result of the call is not looked at. The row is cleared first, so a call that writes nothing
// leaves CIP 0, and another product's row is refused too. Product 0 is excluded because it would
// equal the cleared row.
int32_t LatestOrDefault(DrProdPrix& row, int32_t product, uint32_t selector, int32_t argument) {
  const uint32_t input[3] = {static_cast<uint32_t>(product), selector, static_cast<uint32_t>(argument)};
  std::memset(&row, 0, sizeof row);
  DbNetCall(supplier_prices::kLatestOrDefaultRequest, input, sizeof input, &row, sizeof row);
  return row.CIP == product && product != 0 ? 0 : 1;
}

}  // namespace

int32_t DrProdPrix::GetLast(int32_t product, int32_t, int32_t date) {
  return LatestOrDefault(*this, product, supplier_prices::kSelectLatest, date);
}

int32_t DrProdPrix::GetDefault(int32_t product, int32_t argument) {
  return LatestOrDefault(*this, product, supplier_prices::kSelectDefault, argument);
}

int32_t DrProdPrix::Get(int32_t product, const char* supplier) {
  std::memset(this, 0, sizeof *this);
  CIP = product;
  std::memcpy(Code_Fourn, SupplierCode(supplier).text, sizeof Code_Fourn);
  return DB_SelectPKey(kTableId, this, this);
}

int32_t DrProduit::GetProdPrix(DrProdPrix* record, const char* supplier) const {
  return TheCache().Lookup(CIP, supplier, record);
}

void DrProduit::ResetDisp() { TheCache().Reset(); }

// Mode 1 gives the list price, 2 the price after discount and 4 the result of MoyenPrixAHT. Other
// modes, a missing row and a list price of practically zero give Prix_RefBD with discount 0. Mode
// 4 writes neither output, and coeffOut is written only when a row supplies the price.
double DrProduit::GetPrixFourn(int32_t mode, const char* supplier, double* discountOut, double* coeffOut) const {
  if (mode == 1 || mode == 2) {
    DrProdPrix row;
    if (GetProdPrix(&row, supplier) == 0 && row.Prix_HT_DA_Tarif > Intl::moneyEps) {
      if (discountOut) *discountOut = row.Remise;
      if (coeffOut) *coeffOut = row.dCoeffApproch;
      return mode == 1 ? row.Prix_HT_DA_Tarif : Intl::RoundMoney((1 - row.Remise / 100) * row.Prix_HT_DA_Tarif);
    }
  } else if (mode == 4) {
    return MoyenPrixAHT();
  }
  if (discountOut) *discountOut = 0;
  return Prix_RefBD;
}

double DrProduit::GetPrix(int32_t mode, double* discountOut, double* coeffOut) const {
  return GetPrixFourn(mode, nullptr, discountOut, coeffOut);
}

double DrProduit::GetRemise(int32_t mode) const { return GetRemiseFourn(mode, nullptr); }

double DrProduit::GetRemiseFourn(int32_t mode, const char* supplier) const {
  // Stays 0 in mode 4, where GetPrixFourn does not write it.
  double discount = 0;
  GetPrixFourn(mode, supplier, &discount);
  return discount;
}

double DrProduit::GetCoeffApproch(const char* supplier) const {
  DrProdPrix row;
  return GetProdPrix(&row, supplier) == 0 ? row.dCoeffApproch : 0;
}

int32_t DrProduit::GetFournDef(DrProdPrix* record, int32_t argument) const {
  if (record->GetDefault(CIP, argument) == 0) return 0;
  std::memset(record, 0, sizeof *record);
  return 1;
}

int32_t DrProduit::GetFournDef(char* code, int32_t argument) const {
  DrProdPrix row;
  const int32_t none = GetFournDef(&row, argument);
  // Cleared in full before at most 7 bytes are copied, so code needs room for 8 and is an empty
  // string when there is no default. GetFourn relies on this.
  std::memset(code, 0, sizeof row.Code_Fourn);
  if (!none) std::memcpy(code, row.Code_Fourn, sizeof row.Code_Fourn - 1);
  return none;
}

int32_t DrProduit::GetFourn(char* code) const {
  if (GetFournDef(code, 0) == 0) return 0;
  if (Code_fourn[0] == 0) return 1;
  std::memcpy(code, Code_fourn, sizeof Code_fourn - 1);
  return 0;
}

int32_t DrProduit::UpdateProdPrix(int32_t product, const char* supplier, double price, double discount,
                                  int32_t withDiscount) {
  const double e = Intl::moneyEps / 100.0;
  const SupplierCode given(supplier);
  if (given.Empty() && price <= e) return 0;
  const SupplierCode code(given.Empty() ? supplier_prices::kDefaultSupplier : given.text);

  uint8_t kind = 1;
  DrFournis fournis{};
  std::memcpy(fournis.Code, code.text, sizeof code.text);
  // The kind is 0 only when the masked bits are exactly 4; 0x0C, or a supplier that cannot be
  // read, gives 1.
  if (DB_Select(0x700 | DrFournis::kTableId, &fournis) == dbstatus::kOk) kind = (fournis.Flags & kKindBits) == 4 ? 0 : 1;

  DrProdPrix row;
  if (row.Get(product, code.text) != dbstatus::kOk) {
    std::memset(&row, 0, sizeof row);
    row.CIP = product;
    std::memcpy(row.Code_Fourn, code.text, sizeof code.text);
    row.Prioritet = kind;
    row.Prix_HT_DA_Tarif = price;
    row.Remise = discount;
    return DB_InsertRow(DrProdPrix::kTableId, &row);
  }
  // Bit 0x20 is left out of the comparison and carried over on a write, so a stored 0x20 equals
  // kind 0.
  const bool sameKind = kind == (row.Prioritet & ~kKeptPriority);
  // Without a price above the tolerance only a changed kind causes a write, and the stored price
  // and discount stay.
  if (price > e) {
    const bool sameDiscount = std::fabs(discount - row.Remise) <= e || !withDiscount;
    if (!IsDiffPA(price, row.Prix_HT_DA_Tarif) && sameDiscount && sameKind) return 0;
  } else if (sameKind) {
    return 0;
  }
  row.Prioritet = static_cast<uint8_t>((row.Prioritet & kKeptPriority) | kind);
  if (price > e) {
    row.Prix_HT_DA_Tarif = price;
    if (withDiscount) row.Remise = discount;
  }
  return DB_UpdateRow(0x700 | DrProdPrix::kTableId, &row);
}

int32_t DrFournis::GetFouType() const { return GetFouType(Flags, Flags2); }

// Apart from 6, the kind is the position of the highest kind bit: 0x10 >> 2 is binary 100, three
// digits, so 3. Lower bits do not count, so 0x7C gives 5.
int32_t DrFournis::GetFouType(int32_t flags, int32_t flags2) {
  if ((mbrSys.Opt7 & kFouTypeSix) && (flags2 & kKindSix)) return 6;
  uint32_t v = static_cast<uint32_t>(flags & kKindBits) >> 2;
  int32_t digits = 0;
  for (; v; v >>= 1) ++digits;
  return digits;
}

void DrFournis::SetFouType(int32_t kind) {
  Flags = static_cast<int16_t>(Flags & ~kKindBits);
  Flags2 = static_cast<uint8_t>(Flags2 & ~kKindSix);
  if (kind == 6) {
    // Together with the Flags2 bit this reads as 6 only while the option bit in mbrSys.Opt7 is on;
    // otherwise it reads as 3.
    Flags = static_cast<int16_t>(Flags | 0x10);
    Flags2 = static_cast<uint8_t>(Flags2 | kKindSix);
  } else if (kind >= 0 && kind < 6) {
    // Kind 3 sets 1 << 4 = 0x10. Kind 0 sets 0x02, which lies outside the mask and so reads back
    // as 0.
    Flags = static_cast<int16_t>(Flags | (1 << (kind + 1)));
  }
}
