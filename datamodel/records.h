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
};
class DrSystem : public db::SYSTEM {};
class DrProdPrix : public db::PRODPRIX {};
class DrFournis : public db::FOURNIS {};
class DrMutuel : public db::MUTUEL {};
class DrMutuRemb : public db::MUTUREMB {};
class DrOrder : public db::ORDERS {};
class DrCategor : public db::CATEGOR {};
class DrComGros : public db::COMGROS {};
class DrStProduit : public db::STPROD {};
class DrLPPHis : public db::LPPR_HIS {};
class DrMQ_Form : public db::MQ_FORM {};
class DrBordEnt : public db::BORDENT {};
class DrMutCli : public db::MUTCLI {};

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
