#pragma once
// Purchasing-group catalogues. A supplier price row (DrProdPrix) records in
// its Groupment byte the group type plus 1 (0: none). Types 0-5 are the
// group letters N G R T V F; 64-72 catalogue types named by a code at
// positions 10-13 of a catalogue name ("-dnp" "-cac" "-snf" "-gen" "-vig"
// "-gen" "-otc" "-etr" "-dep"; letter N for 64-67, R for 68-72); -1 none.
// A name beginning with the group's catalogue prefix (kGroupName and
// "_Catalogue_", ignoring case) stands for type 1.
//
// The site's catalogue list is the server parameter "GroupmentCtlg" of
// section "C?": pairs name,number (ini value list), at most 2048 bytes.
#include <cstdint>

#include "base/collect.h"
#include "base/export.h"
#include "base/long_collect.h"
#include "datamodel/records.h"

extern "C" {
// The group's own supplier code and its special code.
TRM_EXPORT extern const char szGroupmentFournisCode[5];
TRM_EXPORT extern const char szGroupmentSpecialCode[4];
}

namespace Groupment {

enum GroupType : int32_t { kNone = -1, kFirstCatalogue = 64, kLastCatalogue = 72 };
// The purchasing group's name; its catalogues' names begin with it and "_Catalogue_".
inline constexpr const char kGroupName[] = "GROUPEMENT";
inline constexpr const char kCataloguePrefix[] = "GROUPEMENT_Catalogue_";

// Stores type + 1: 1 when the value changed, else 0.
TRM_EXPORT int32_t SetGroupment(DrProdPrix& prodPrix, int32_t type);
TRM_EXPORT int32_t GetGroupment(const DrProdPrix& prodPrix);
// The type's letter, a blank for any other value.
TRM_EXPORT char GetChar(int32_t type);
// The catalogue type of the code at positions 10-13 of `name` whose letter
// is the upper-cased `letter`; else the group type of the letter; else -1.
TRM_EXPORT int32_t GetNo(char letter, const char* name);
// Whether the name begins with the catalogue prefix, ignoring case.
TRM_EXPORT bool HasCataloguePrefix(const char* name);

}  // namespace Groupment

#pragma pack(push, 1)
struct GrCtlg {
  char name[260];  // at most 259 characters
  uint32_t number;
};
#pragma pack(pop)
static_assert(sizeof(GrCtlg) == 264);

class TRM_EXPORT GroupmCtlgCommon {
 public:
  static constexpr uint32_t kWriteGroupment = 0xF00C7;
  static constexpr int32_t kParamSize = 2048;

  GroupmCtlgCommon();
  virtual ~GroupmCtlgCommon() = default;
  GroupmCtlgCommon(const GroupmCtlgCommon&) = delete;
  GroupmCtlgCommon& operator=(const GroupmCtlgCommon&) = delete;

  // Reads the parameter: each pair goes through CheckExists (0 sets the
  // changed flag) and CheckName. A text that fills the 2048 bytes may have
  // been cut: Write then refuses.
  void Read();
  // Base behaviour: the name upper-cased; a catalogue-prefix name replaces
  // the list's first such entry, any other entry is appended. 0.
  virtual int32_t CheckExists(GrCtlg& entry);
  // The name's type (by GetNo when its second character is '-', 1 for a
  // prefix name) joins the types met; 1, or 0 for a name of no type.
  int32_t CheckName(const char* name);
  // Keeps only the first prefix entry, writes the list back (false, logged,
  // when it was read cut or does not fit 2048 bytes), then, when changed,
  // WriteGroupment. The result of the parameter write: true when written.
  bool Write(int32_t type);
  // Request 0xF00C7 with {u32 number, u32 type}: each type met with its
  // entries, then {0, type}. The request's result.
  int32_t WriteGroupment(int32_t type);

  TLCollect list;   // GrCtlg
  TCollect types;   // uint32_t, each once
  uint32_t changed = 0;

 private:
  bool cut_ = false;
};
