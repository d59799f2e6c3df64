#pragma once
// The record classes of the data model: each is a table's packed record (the
// generated struct of datamodel/schema_records.h) with member operations, and
// adds no data, so that a class is its record byte for byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/export.h"
#include "datamodel/schema_records.h"

class DrProdPrix;

class TRM_EXPORT DrProduit : public db::PRODUIT {
 public:
  // Product codes (7-digit codes with a modulo-11 key, EAN-13 and its
  // national forms beginning 3400 and 3401). Texts are NUL-terminated; null
  // counts as empty.

  // "+n" gives n; else 7 characters (lenient: at least 6), whose digits up to
  // 7 give the 6-digit code times 10 plus its key, or 0 with fewer than 6
  // digits or, when strict, a seventh digit that is not the key.
  static int32_t GetProCip(const char* text, int32_t lenient);
  // At most 8 characters, all digits.
  static bool IsCIP(const char* text);
  // The EAN-13 check sum (0 for a valid code), -1 unless 13 digits.
  static int32_t GetEAN13CheckSum(const char* text);
  static bool IsCIP13(const char* text);  // "3400..." with check sum 0
  static bool IsACL13(const char* text);  // "3401..." with check sum 0
  // The strict GetProCip of the 7 characters from position 5 of a valid
  // "3400" code, else 0.
  static int32_t CIPFromCIP13(const char* text);
  // The 9 characters from position 3 of a valid code of that kind, as a
  // number, plus 100000000; else 0.
  static int32_t GetHashFromCIP13(const char* text);
  static int32_t GetHashFromACL13(const char* text);
  // A text beginning with '-', longer than 9 characters, or of 9 not
  // beginning with '+'; a number of 100000000 or more.
  static bool IsTooLongProCip(const char* text);
  static bool IsTooLongProCip(int32_t code);
  // Below 10 characters; with 10, when the value fits a signed 32-bit number.
  static bool IsAnyCip(const char* text);
  // The text's leading decimal number (a sign allowed): `ok` (when given) 1
  // when nothing, a blank or a tab follows it and it fits 32 bits; else ok 0
  // and the result 0.
  static int32_t ScanNum(const char* text, int32_t* ok);

  // Prices (prices.cpp). PV is a selling price with VAT, PA a purchase price
  // without it; `mode` picks PA: 1 the supplier's list price, 2 its net
  // price, 4 the average purchase price, any other the reference price
  // Prix_RefBD. Coefficients have at most 4 decimals, rates 2.
  static double CoeffFromPrix(double pv, double pa);
  static double TauxFromPrix(int32_t vatIndex, double pv, double pa);
  static double CoeffFromTaux(int32_t vatIndex, double rate);
  static double TauxFromCoeff(int32_t vatIndex, double coeff);
  double CoeffFromPrix(int32_t mode) const;
  double TauxFromPrix(int32_t mode, int32_t vatIndex) const;  // vatIndex 0: the product's
  double CoeffFromTaux(double rate) const;
  double TauxFromCoeff(double coeff) const;
  double GetCoeffFourn(int32_t mode, const char* supplier) const;
  double GetTauxFourn(int32_t mode, const char* supplier) const;
  void GetCoeffAndTaux(double* coeff, double* rate, int32_t mode) const;
  double GetCoeff(int32_t mode) const;
  double GetTaux(int32_t mode) const;

  // The selling price, unless locked (Flag2 bit 0x80), becomes the price
  // rounded to the currency; returns `price`.
  double SetPrixPublic(double price);
  // Sets or clears the lock; a change stamps BlPVente_Time (now) and BlPVente_Flags.
  void BloquerPVente(bool lock, uint8_t reason);
  // For products not reimbursed (Code_rembt 4 or 5): PA x coeff rounded to 2
  // decimals becomes the selling price (directly when `force`).
  void CalcPrixNR(double coeff, int32_t mode, int32_t force);
  void CalcPrixNRTaux(double rate, int32_t mode, int32_t force);
  // The regulated margin of a reimbursed product (Code_rembt 1 and more but
  // 4, 5 and 8) when `flag` is non-zero: the rate, Prix_RefBD receiving the
  // purchase price; else 0 and nothing changes.
  double CalcTauxMarque(int32_t flag);
  // The margin rate in percent of a selling price under the regulated tiers
  // (DB_PrixTauxTbl, mbrAds), the purchase price written to `purchaseOut`
  // (any address, unaligned allowed; null: not written) unless mbrMar byte
  // 65 is '1'.
  static double CalcTauxMarque(double pv, double vatRate, void* purchaseOut);

  // The average purchase price: 0 with wFlag bit 0x2000, the stored one with
  // Flag3 bit 0x100, else CalcMoyenPrixAHT rounded. (The stored field is
  // db::PRODUIT::MoyenPrixAHT.)
  double MoyenPrixAHT() const;
  // In stock: the server's average (request 0xF00DA), 0 when it fails; else
  // the net price (mode 2), or Prix_RefBD when that is 0.
  double CalcMoyenPrixAHT() const;
  // The purchase price of a product read from the server; 0 when missing.
  static double PrixAchat(int32_t product);
  // The margin of a sold line; products -1 and -13 to -3 are special lines.
  static double CalcMarge(int32_t product, int32_t quantity, double amount);

  // QteEnReserve = q, held to En_stock when mbrSys.Opt6 has bit 0x100.
  void SetQteReserve(int16_t q);
  // Texts of at most kShortTextSize bytes (the NUL included); the sized
  // forms cut to their buffer and return the length.
  static constexpr std::size_t kShortTextSize = 24;
  // "3x12" (quantity in order units, rounded up) with U_commande 2 or more,
  // else the quantity.
  char* FormatUnitCmd(int32_t quantity, char* text) const;
  std::size_t FormatUnitCmd(int32_t quantity, std::span<char> out) const;
  // Contents in thousandths, printed with 1 to 3 decimals; empty for 0.
  static char* PrintContenance(char* text, int32_t contents);
  static std::size_t PrintContenance(std::span<char> out, int32_t contents);
  // "available/reserved" when `split`, else the stock.
  static char* PrintEnStock(char* text, int32_t stock, int32_t reserved, int32_t split);
  static std::size_t PrintEnStock(std::span<char> out, int32_t stock, int32_t reserved, int32_t split);

  // Supplier prices (supplier_prices.cpp). A supplier is a text of at most 7
  // characters (longer ones are cut); null or empty means none.
  // The PRODPRIX row of the product and supplier (none: the latest price),
  // through the process's supplier-price cache: 0 when found, else 1 and a
  // zero record.
  int32_t GetProdPrix(DrProdPrix* record, const char* supplier) const;
  // PA by mode from the supplier's row (modes 1 and 2), the average price
  // (4) or Prix_RefBD; the discount and approach coefficient go to the
  // outputs that are given.
  double GetPrixFourn(int32_t mode, const char* supplier, double* discountOut = nullptr,
                      double* coeffOut = nullptr) const;
  double GetPrix(int32_t mode, double* discountOut = nullptr, double* coeffOut = nullptr) const;
  double GetRemise(int32_t mode) const;
  double GetRemiseFourn(int32_t mode, const char* supplier) const;
  double GetCoeffApproch(const char* supplier) const;
  // The default supplier's row (0), else a zero record and 1; or its code
  // into 8 bytes (empty and 1 without one).
  int32_t GetFournDef(DrProdPrix* record, int32_t argument) const;
  int32_t GetFournDef(char* code, int32_t argument) const;
  // The default supplier's code, else the product's own Code_fourn; 1 and an
  // empty text when there is neither.
  int32_t GetFourn(char* code) const;
  // Records a purchase price for a product and supplier (none: "001").
  // The status of the write, 0 when nothing had to be written.
  static int32_t UpdateProdPrix(int32_t product, const char* supplier, double price, double discount,
                                int32_t withDiscount);
  // Empties the supplier-price cache.
  static void ResetDisp();

  // Overseas rules (overseas.cpp). An LPPR act code, or "PA", "ORP", "ARO", "PDM".
  static bool IsLPPRType4F(const char* code);
  // Base_rembt = base on a mainland site with decimals; else the base
  // corrected for the act (mode: the price kind 0-2), refused for mode 1 with
  // code 2, code 3 outside mode 1, and an unchanged base of the mode's own code.
  bool SetBaseRembt(double base, int32_t code, int32_t mode);
};
class TRM_EXPORT DrSystem : public db::SYSTEM {
 public:
  // VAT (prices.cpp). Indexes 1-5 name TVA_1 to TVA_5; rates are fractions.
  // The first index whose rate is within 0.0001, else -1.
  int32_t GetTVAIndex(double rate) const;
  // The former rate of the index in force on `date` (DB_AncienTVA), once
  // today is 2014-01-01 or later; else the current rate.
  double TVAHist(int32_t index, TPackedDate date) const;
  // The index of a former rate in force on `date`, else GetTVAIndex.
  int32_t GetTVAHistIndex(double rate, TPackedDate date) const;
  // The indexes 1-5 ordered by rate (ascending; descending with bit 0x1),
  // with bit 0x2 the first index of each rate before the others; returns
  // the number of distinct rates.
  int32_t RemapTVAIndexes(uint32_t flags, int32_t indexes[5]) const;
  // A postal code of 5 characters beginning neither "97" nor "98".
  bool ForcedMetroCodePostalCheck() const;
};
class TRM_EXPORT DrProdPrix : public db::PRODPRIX {
 public:
  // Request 0xF00CB: the latest (GetLast; `date` is sent, `argument` is
  // not) or default row of a product from the server. 0 when the row is the
  // product's, else 1 (a failed request leaves a zero record).
  int32_t GetLast(int32_t product, int32_t argument, int32_t date);
  int32_t GetDefault(int32_t product, int32_t argument);
  // The row of a product and supplier by primary key: DB_SelectPKey's status.
  int32_t Get(int32_t product, const char* supplier);
};
class TRM_EXPORT DrFournis : public db::FOURNIS {
 public:
  // The supplier kind 0-6 from Flags bits 0x7C and Flags2 bit 0x10.
  int32_t GetFouType() const;
  static int32_t GetFouType(int32_t flags, int32_t flags2);
  void SetFouType(int32_t kind);
};
class DrMutuRemb;
class TRM_EXPORT DrMutuel : public db::MUTUEL {
 public:
  // Insurer links (domain_records.cpp).
  void SetCodeVitale0(const char* code);  // at most 11 characters
  // The link of contract 0 from the insurer's own fields: 0 (CodeMRembt -1)
  // when it has neither a reimbursement code nor a card code, else 1.
  int32_t Gen0TIMutuRemb(DrMutuRemb& link) const;
  void Set0TIMutuRemb(const DrMutuRemb& link);
  // Contract 0: Gen0TIMutuRemb; otherwise, with MutFlg bit 0x40, the link
  // read from the server: 1 when found, else 0.
  int32_t GetMutuRemb(DrMutuRemb& link, int16_t contract) const;
  static int32_t GetMutuRemb(DrMutuRemb& link, const char* insurerCode, int16_t contract);
  // The found link's CodeMRembt, else -1.
  int16_t GetCodeMRemb(int16_t contract) const;
  static int16_t GetCodeMRemb(const char* insurerCode, int16_t contract);
};
class DrMutuRemb : public db::MUTUREMB {};
class TRM_EXPORT DrOrder : public db::ORDERS {
 public:
  // Etat, EtatT_SS and EtatT_Mutu from the amounts due and paid and the
  // invoice type (domain_records.cpp).
  void CalcEtat();
};
class TRM_EXPORT DrCategor : public db::CATEGOR {
 public:
  DrCategor();  // zeroed, OM and OMR -100
};
class TRM_EXPORT DrComGros : public db::COMGROS {
 public:
  bool IsModuleSelEnabled() const { return true; }
};
class TRM_EXPORT DrStProduit : public db::STPROD {
 public:
  // Sales statistics (domain_records.cpp): months are (year - 1980) * 12 +
  // month - 1; 30 monthly counters from V1 (LastMonth first), 21 daily ones
  // from nO1 (LastDay first).
  static int32_t VenteDaysDifference(int32_t month1, int32_t day1, int32_t month2, int32_t day2);
  // Counts a sale; with a product the record is read first and written back.
  // A future month or a day past tomorrow counts as today.
  int32_t Add(int32_t product, int32_t month, int32_t day, int32_t quantity);
  // Adds another product's counters: both series are aligned on the later
  // latest month (and day); the older one is shifted by the difference and
  // its counters past 30 months (21 days) are dropped.
  void AddStatistiq(const DrStProduit& other);
  // Request 0xF00E8 with the record; the reply replaces it.
  int32_t TestLoadChain();
};
class TRM_EXPORT DrLPPHis : public db::LPPR_HIS {
 public:
  // 1.0 on a mainland site with decimals; MAJO_DOM_1-4 for 971-974; else the
  // reimbursement-base coefficient of the CODE_ACTE act row (1.0 when none
  // or below Intl::moneyEps), divided by 1.055 with Opt2 bit 31.
  double GetCoeffDOM(const char* postalCode) const;
};
class TRM_EXPORT DrMQ_Form : public db::MQ_FORM {
 public:
  // The prescription byte (the first of Liste) by type: 'S' (1), 'I' (2),
  // 'P' (4), else 0.
  void SetProdPrescrType(int32_t type);
};
class TRM_EXPORT DrBordEnt : public db::BORDENT {
 public:
  // "C000000" with the number's digits at the end, into text of `size`
  // bytes; more than 6 digits give "C" and all of them. The position where
  // the digits begin, or -1 (nothing written) when they do not fit or the
  // number is negative.
  static int32_t PrintCliNoBord(int32_t number, char* text, int32_t size);
};
class TRM_EXPORT DrMutCli : public db::MUTCLI {
 public:
  // "CPS" with Opt6 bit 0x2; else by kind "COM" (2), "FON" (3), "SLN" (6),
  // "GAN" (7), "MPL"; length receives 3.
  static const char* GetMutCode(int32_t kind, int32_t* length);
};

// The site's SYSTEM record.
extern "C" TRM_EXPORT DrSystem mbrSys;

// Checked apart from the generator, against the layouts as published.
static_assert(sizeof(DrProduit) == 314);
static_assert(sizeof(DrSystem) == 578);
static_assert(sizeof(DrProdPrix) == 76);
static_assert(sizeof(DrFournis) == 406);
static_assert(sizeof(DrMutuel) == 537);
static_assert(sizeof(DrMutuRemb) == 52);
static_assert(sizeof(DrOrder) == 771);
static_assert(sizeof(DrCategor) == 110);
static_assert(sizeof(DrComGros) == 210);
static_assert(sizeof(DrStProduit) == 294);
static_assert(sizeof(DrLPPHis) == 114);
static_assert(sizeof(DrMQ_Form) == 191);
static_assert(sizeof(DrBordEnt) == 70);
static_assert(sizeof(DrMutCli) == 104);

static_assert(offsetof(DrProduit, EAN13) == 46);
static_assert(offsetof(DrProduit, Prix_Public) == 62);
static_assert(offsetof(DrProduit, Date_VerifStock) == 310);
static_assert(offsetof(DrSystem, MotDePasse) == 60);
static_assert(offsetof(DrSystem, Code_Postal) == 290);  // "Code Postal"
static_assert(offsetof(DrSystem, TauxEuro) == 444);
static_assert(offsetof(DrSystem, PrincipalEURO) == 500);
static_assert(offsetof(DrSystem, Opt6) == 562);
static_assert(offsetof(db::STVENTE, Points) == 55);
static_assert(offsetof(db::CLIENTS, No_SS) == 240);
