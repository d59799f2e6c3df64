#pragma once
// Companions of the record classes: customs codes of product categories,
// collections of insurer links, and site parameters kept by the server
// (through the client's parameter slots, client_seams.h).
#include <cstdint>

#include "base/collect.h"
#include "base/dtime.h"
#include "base/export.h"
#include "datamodel/records.h"

#pragma pack(push, 1)
struct TRM_EXPORT DsCategDouances {
  int32_t code;
  char label[80];
  double OM;
  double OMR;

  void Init(const DrCategor& category);  // code from Code_Categorie, label (79 characters)
  void Save(DrCategor& category) const;  // zeroed, then code ("%d"), label (63), OM, OMR
  // The text's number (0 to 99999999) times 10 until it has 8 digits; ok 1,
  // or 0 and the result 0 for any other text.
  static int32_t ConvertCode(const char* text, int32_t* ok);
  // "" for 0; "%04d" of the first four digits (or "%02d" of the first two
  // when the rest is zero), then " %02d" of the next two and of the last
  // two when not zero. `text` holds 16 characters.
  static char* PrintCodeI(int32_t code, char* text);
  char* PrintCode(char* text) const { return PrintCodeI(code, text); }
};
#pragma pack(pop)
static_assert(sizeof(DsCategDouances) == 100);

class TRM_EXPORT TCollectionMutuRemb : public TCollect {
 public:
  TCollectionMutuRemb() : TCollect(sizeof(DrMutuRemb), 0, 0) {}
  // Appends a zeroed link whose TIMutuContrat is one more than the largest
  // (0 for an empty collection); null when memory runs out.
  DrMutuRemb* InsertNew();
};

// A client's two completion dates (FillCliCompDates).
struct CliCompDates {
  int32_t client;
  TPackedDate date1;
  TPackedDate date2;
};
static_assert(sizeof(CliCompDates) == 12);

// Kept for the host programs: does nothing, 0 (DrStProduit::TestLoadChain
// is the request).
extern "C" TRM_EXPORT int32_t TestLoadChain();

namespace siteparams {

// "PA_FalseToday" of section "C?" read as a date and time when it begins
// with a digit and reads as non-zero; else now.
TRM_EXPORT TDTime GetCmdToDay();
// 1 when "SaD" of "CSaveDistance" is non-zero; else 0 when "NoLite" is; else 2.
TRM_EXPORT int32_t GetSaDRegimeFromIni();
// Regime 0 first writes "Install" as the list 0,1; then "SaD" 1 for regime 1, else 0.
TRM_EXPORT void SaveSaDRegime(int32_t regime);
// For a client and a positive date1 or non-zero date2: its item of `list`
// (CliCompDates; appended when missing) takes the later of each date.
TRM_EXPORT void FillCliCompDates(int32_t client, TPackedDate date1, TPackedDate date2, TCollect& list);

}  // namespace siteparams
