#pragma once
// Coverage codes: the national coverage situations, their reimbursement rates
// and act rates, as built-in tables (coverage_tables.h), looked up by
// stateless exported functions. Each returns 0 for success and 1 for failure
// (a record size other than its own, or nothing found) unless said otherwise;
// a wrong size leaves the caller's record untouched.
//
// Validity of a built-in row: 0 always; -1 only once the SSV parameter is set
// (RefreshSSVGlobParam); -2 up to the day before the SSV parameter's date
// (always while it is not set); any other value is the end date itself. A
// row is valid at a date not after its end date; a date of 0 means today
// (clock provider). Records handed back write the end date "always" as 0.
#include <cstddef>
#include <cstdint>

#include "base/collect.h"
#include "base/export.h"
#include "base/packed_date.h"

#pragma pack(push, 1)
struct CvCodeRecord {
  uint16_t code;
  char name[20];
  double rates[5];
  uint16_t category;
  uint16_t reserved;
  uint32_t endDate;
};
struct CvCodeListItem {
  CvCodeRecord record;
  char paperCode[6];
};
struct CvActeTaux {
  uint16_t code;
  char acteCode[6];
  uint32_t endDate;
  double rate;
  uint32_t found;
};
struct CvSesamRequest {
  char paperCode[6];
  uint32_t date;
  CvCodeRecord records[10];
  uint32_t regional;
  uint32_t longIllness;
};
#pragma pack(pop)
static_assert(sizeof(CvCodeRecord) == 70);
static_assert(sizeof(CvCodeListItem) == 76);
static_assert(sizeof(CvActeTaux) == 24);
static_assert(offsetof(CvActeTaux, endDate) == 8 && offsetof(CvActeTaux, rate) == 12);
static_assert(sizeof(CvSesamRequest) == 718);
static_assert(offsetof(CvSesamRequest, regional) == 710);

extern "C" {

// The first coverage-code row of `code` valid at `date`, copied into the zeroed record.
TRM_EXPORT int32_t CV_FindCVCode(int32_t code, TPackedDate date, CvCodeRecord* record, int32_t size);
// Clears found and rate, then every valid act row of the record's code, act
// code (case-sensitive) and end date sets them (the last one wins).
TRM_EXPORT int32_t CV_GetActeTaux(CvActeTaux* acteTaux, int32_t size);
// Appends the valid act rows of `code` whose end date is `endDate` (24-byte items).
TRM_EXPORT int32_t CV_GetTarifActeListe(int32_t code, uint32_t endDate, TCollect* list);
// Appends every valid paper-code row's coverage rows, then the codes without
// a paper code (76-byte items).
TRM_EXPORT int32_t CV_GetCodesListe(TCollect* list);
// Fills the request's records from its paper code (start < 0; only the
// earliest period's rows are kept), then adds the long-illness code when
// asked and room remains. `maxCodes` is clamped to 10 and a start of 10 or
// more returns 1: nothing is written past the ten records. 1 when no record
// was stored.
TRM_EXPORT int32_t CV_SesamCvt2Navette(int32_t start, CvSesamRequest* request, int32_t size,
                                       int32_t maxCodes);
// 0 when a standard code of the item's paper code has its rates, category and acts.
TRM_EXPORT int32_t CV_CheckCodePerso(const CvCodeListItem* item, int32_t size, const TCollect* acts);
// value(B) - value(A), the value being the category modulo 10 of the paper
// code's coverage code today; a prefix other than '0' on one side only cuts
// the advantage of the other side to 0.
TRM_EXPORT int32_t CV_Is2ndCouvertBetter(const char* codeA, const char* codeB);
// `code` (6 bytes) receives the paper code of the letter's row of that kind, or "". Always 0.
TRM_EXPORT int32_t CV_GetCouvertFromCodePapier(int32_t kind, char* code, const char* letter);
// Does nothing; 0.
TRM_EXPORT int32_t CV_GetCodePapierList(void*, void*, void*, void*, void*);
// Stores the SSV parameter (atomically); 0.
TRM_EXPORT int32_t RefreshSSVGlobParam(TPackedDate date);

}  // extern "C"
