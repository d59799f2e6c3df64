#pragma once
// The profile: the site's 30 small reference tables, kept in memory in their
// own orders, and the two site-wide records that come with them. The login
// reads them all in one request (DB_ReadProfile); the host programs read the
// tables in place (db_prf, by section) and change them row by row through
// the server.
//
// Every row begins with the server's u32 row id (DiProfile); its fields sit
// at fixed offsets and are read through memcpy; texts are Windows-1252 and
// read within their row. "Ignoring case" is platform::CollateNoCase, a
// case-sensitive text order platform::Collate.
//
// The tables are process-wide and belong to the loading thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/collect.h"
#include "base/export.h"

// The site's additional SYSTEM record and its margin coefficients.
struct DsAddSystem {
  unsigned char bytes[248];
};
struct DsMartCoeff {
  unsigned char bytes[66];
};
// A currency: a DB_Devise row, also the record the currency functions fill.
struct DsDevise {
  unsigned char bytes[76];
};
// An employee: a DB_Empl row (number at 4, name at 6).
struct DsEmpl {
  unsigned char bytes[102];
};
static_assert(sizeof(DsAddSystem) == 248 && sizeof(DsMartCoeff) == 66);
static_assert(sizeof(DsDevise) == 76 && sizeof(DsEmpl) == 102);

class TRM_EXPORT DB_Profile : public TSortCollect {
 public:
  static constexpr int32_t kSections = 30;

  DB_Profile(int rowSize, int delta) : TSortCollect(rowSize, 0, delta) {}
  int Compare(const void* a, const void* b) const override = 0;

  // Row changes through the server, then here. Insert (0xE0100 | section):
  // the result is the row id, written into `row`, which is then inserted in
  // order (256 when that fails). Update (0xE0200 | section, the id of the
  // row at `index` and the new row): 0x7FFFFFFA changes nothing; another
  // result is the id, written into `row`, which replaces the row at `index`
  // and moves to its place. Delete (0xE0300 | section, the row's id). A
  // negative result, or an index outside the table (nothing sent), gives
  // 1792; else 0.
  int32_t InsertRow(void* row);
  int32_t UpdateRow(int32_t index, void* row);
  int32_t DeleteRow(int32_t index);

  uint16_t section = 0;
};

// The tables by section, null before CreateProfileTables.
extern "C" {
TRM_EXPORT extern DB_Profile* db_prf[DB_Profile::kSections];
TRM_EXPORT extern DsAddSystem mbrAds;
TRM_EXPORT extern DsMartCoeff mbrMar;

// Request 0xE0000: empties every table, then fills them and both records
// from the reply (sections in order, each a u32 byte count and whole rows;
// the records only when the reply holds all their bytes), and sets the money
// tolerances. 0; 1792 when the request fails or a section's count runs past
// the reply (that section keeps its whole rows, the later ones stay empty,
// the records are left alone; the section is logged).
TRM_EXPORT int32_t DB_ReadProfile();
// Requests 0xE0400 and 0xE0500 with mbrAds and mbrMar: 0, or 1792 on a negative result.
TRM_EXPORT int32_t DB_UpdateAddSystem();
TRM_EXPORT int32_t DB_UpdateMartCoeff();
// Request 0xF0054 (payment types: no input; currencies: the byte 1): on
// success the table becomes the reply's rows in their order; on a failure
// it keeps its rows and the failure is logged.
TRM_EXPORT void NTypeRegle_RefreshDeleted();
TRM_EXPORT void Devise_RefreshDeleted();
}

// Builds the 30 tables (each with its section number) where db_prf has none,
// and deletes them.
TRM_EXPORT void CreateProfileTables();
TRM_EXPORT void DeleteProfileTables();

// A table class: its section, row size and growth step.
#define TRM_PROFILE_TABLE(Name, Section, RowSize, Delta)              \
 public:                                                              \
  static constexpr uint16_t kSection = Section;                       \
  static constexpr int kRowSize = RowSize;                            \
  Name() : DB_Profile(kRowSize, Delta) {}                             \
  int Compare(const void* a, const void* b) const override

// Find operations give the row index or -1. Early-stopping ones stop at the
// first row whose key is greater (the rows in their table's order).
class TRM_EXPORT DB_Navette : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Navette, 0, 74, 16);
  int Find(int16_t code) const;     // early-stopping
  int Find(const char* name) const;  // name at 6, case-sensitive, full scan
};
class TRM_EXPORT DB_Empl : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Empl, 1, 102, 10);
  int Find(int16_t number) const;  // early-stopping
  // The first row whose name is exactly `name`, or null.
  const DsEmpl* TryFindByName(const char* name) const;
};
class TRM_EXPORT DB_TypeFct : public DB_Profile {
  TRM_PROFILE_TABLE(DB_TypeFct, 2, 136, 10);
  int Find(uint32_t code) const;  // early-stopping
};
class TRM_EXPORT DB_SendGros : public DB_Profile {
  TRM_PROFILE_TABLE(DB_SendGros, 3, 165, 8);
};
class TRM_EXPORT DB_MRemb : public DB_Profile {
  TRM_PROFILE_TABLE(DB_MRemb, 4, 117, 8);
  static constexpr int kRates = 7;
  // Early-stopping; a code below 1 gives -1. With `rates`: the row's seven
  // rates, or when not found 1, 1, 1, 0, 1, (kept), 1.
  int Find1(int16_t code, double* rates) const;
};
class TRM_EXPORT DB_Organisme : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Organisme, 5, 252, 6);
  int Find(const char* name) const;  // early-stopping, ignoring case; "" gives -1
};
class TRM_EXPORT DB_CGestion : public DB_Profile {
  TRM_PROFILE_TABLE(DB_CGestion, 6, 84, 6);
  int Find(int16_t code) const;  // early-stopping
  std::string FindNom(int16_t code) const;  // the name at 8, or ""
};
class TRM_EXPORT DB_UseBank : public DB_Profile {
  TRM_PROFILE_TABLE(DB_UseBank, 7, 40, 8);
  int Find(const char* name) const;  // early-stopping, ignoring case
};
class TRM_EXPORT DB_Billets : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Billets, 8, 34, 16);
};
class TRM_EXPORT DB_Sorties : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Sorties, 9, 40, 8);
  int Find(int16_t code) const;  // early-stopping
};
class TRM_EXPORT DB_CodeActe : public DB_Profile {
  TRM_PROFILE_TABLE(DB_CodeActe, 10, 147, 30);
  // Full scan on the code at 4; copies the name and act code (cut to the
  // buffers), or empties both when not found.
  int Find(int16_t code, std::span<char> name, std::span<char> act) const;
  // The act code (which != 0) or the text at 115 of the code's row, or "".
  std::string GetActe(int16_t code, int which) const;
  int16_t GetMaxCode() const;  // 0 for an empty table
};
class TRM_EXPORT DB_AdressShort : public DB_Profile {
  TRM_PROFILE_TABLE(DB_AdressShort, 11, 124, 8);
  // Ignoring case: kinds 0 and 3 the text at 40, 1 at 48 or 100, 2 at 100.
  int Find(const char* text, int kind) const;
};
class TRM_EXPORT DB_PrixTauxTbl : public DB_Profile {
  TRM_PROFILE_TABLE(DB_PrixTauxTbl, 12, 30, 6);
};
class TRM_EXPORT DB_TarifActe : public DB_Profile {
  TRM_PROFILE_TABLE(DB_TarifActe, 13, 22, 10);
};
class TRM_EXPORT DB_Tarex : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Tarex, 14, 46, 4);
};
class TRM_EXPORT DB_OrthoRubr : public DB_Profile {
  TRM_PROFILE_TABLE(DB_OrthoRubr, 15, 62, 8);
  int Find(int16_t code) const;  // full scan
};
class TRM_EXPORT DB_OrthoMesures : public DB_Profile {
  TRM_PROFILE_TABLE(DB_OrthoMesures, 16, 38, 8);
  int Find(int16_t code) const;  // full scan
};
class TRM_EXPORT DB_Couvert : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Couvert, 17, 16, 4);
};
class TRM_EXPORT DB_TauxCouvert : public DB_Profile {
  TRM_PROFILE_TABLE(DB_TauxCouvert, 18, 76, 4);
  int Find(int16_t code) const;  // full scan: the i16 at 10, in force (74 zero)
};
class TRM_EXPORT DB_NTypeRegle : public DB_Profile {
  TRM_PROFILE_TABLE(DB_NTypeRegle, 19, 82, 4);
  int Find(char code) const;  // full scan
};
class TRM_EXPORT DB_Devise : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Devise, 20, 76, 4);
  int Find(char letter) const;  // full scan, deleted rows included
};
class TRM_EXPORT DB_RegleTraiteLot : public DB_Profile {
  TRM_PROFILE_TABLE(DB_RegleTraiteLot, 21, 52, 8);
};
class TRM_EXPORT DB_CGTranches : public DB_Profile {
  TRM_PROFILE_TABLE(DB_CGTranches, 22, 90, 6);
  int Find(int16_t code) const;  // early-stopping
};
class TRM_EXPORT DB_Remplacant : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Remplacant, 23, 77, 4);
};
class TRM_EXPORT DB_EmplGroup : public DB_Profile {
  TRM_PROFILE_TABLE(DB_EmplGroup, 24, 46, 3);
  static int Find(uint16_t group);  // full scan of db_prf[24]
};
class TRM_EXPORT DB_DrapeauType : public DB_Profile {
  TRM_PROFILE_TABLE(DB_DrapeauType, 25, 21, 4);
};
class TRM_EXPORT DB_AncienTVA : public DB_Profile {
  TRM_PROFILE_TABLE(DB_AncienTVA, 26, 18, 5);
  int Find(int16_t index) const;  // backward scan
};
class TRM_EXPORT DB_Motifs : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Motifs, 27, 137, 5);
  int Find(uint16_t code) const;  // backward scan on the code at 7
};
class TRM_EXPORT DB_Emetteur : public DB_Profile {
  TRM_PROFILE_TABLE(DB_Emetteur, 28, 85, 4);
};
class TRM_EXPORT DB_MotifRetour : public DB_Profile {
  TRM_PROFILE_TABLE(DB_MotifRetour, 29, 135, 2);
  int Find(uint16_t code) const;  // early-stopping
};

#undef TRM_PROFILE_TABLE

static_assert(DB_Devise::kRowSize == sizeof(DsDevise) && DB_Empl::kRowSize == sizeof(DsEmpl));
