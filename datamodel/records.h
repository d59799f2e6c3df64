#pragma once
// The record classes of the data model: each is a table's packed record (the
// generated struct of datamodel/schema_records.h) with member operations, and
// adds no data, so that a class is its record byte for byte.
#include <cstddef>
#include <cstdint>

#include "base/export.h"
#include "datamodel/schema_records.h"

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

  // Overseas rules (overseas.cpp). An LPPR act code, or "PA", "ORP", "ARO", "PDM".
  static bool IsLPPRType4F(const char* code);
  // Base_rembt = base on a mainland site with decimals; else the base
  // corrected for the act (mode: the price kind 0-2), refused for mode 1 with
  // code 2, code 3 outside mode 1, and an unchanged base of the mode's own code.
  bool SetBaseRembt(double base, int32_t code, int32_t mode);
};
class TRM_EXPORT DrSystem : public db::SYSTEM {
 public:
  // A postal code of 5 characters beginning neither "97" nor "98".
  bool ForcedMetroCodePostalCheck() const;
};
class DrProdPrix : public db::PRODPRIX {};
class DrFournis : public db::FOURNIS {};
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
class DrMQ_Form : public db::MQ_FORM {};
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
