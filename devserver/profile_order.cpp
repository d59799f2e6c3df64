/*
 * Compares two raw rows of a profile section by that section's own sort rule. A constant table
 * gives each section its row size and up to four steps, most significant first; CompareProfileRows
 * walks them and returns the first nonzero answer of CompareStep, which reads the step's field
 * from both rows. ProfileRowSize reads the same table, and its 0 for an unknown section is the
 * range check that CompareProfileRows makes before it indexes.
 */
#include "devserver/profile_order.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/little_endian.h"
#include "platform/collation.h"

namespace devserver {
namespace {

// One step of a section's order, at an offset of the row.
enum class Kind : uint8_t {
  // Has to stay first, with the value 0: the steps a section leaves out of kSections are
  // zero-filled and so read as kEnd.
  kEnd,
  kI8,
  kU8,
  kI16,
  kU16,
  kU32,
  kU32ZeroLast,   // 0 sorts after every other value
  kI32Diff,       // the difference taken as a signed 32-bit value
  kNonZeroLast,   // a u32 flag: rows with it set after the others
  kBytes4,
  kText,          // case-sensitive
  kTextNoCase,
  kDoubleDesc,    // descending, values within 0.001 equal
};

struct Step {
  Kind kind;
  uint16_t offset;
};

struct Section {
  uint16_t rowSize;
  Step steps[4];
};

// The position in the array is the section number, so entries cannot be moved. Section 8, for
// instance, sorts by the signed byte at 4, then the unsigned byte at 5, then the double at 26,
// which fills the row's last eight bytes (26 + 8 = 34).
constexpr Section kSections[kProfileSections] = {
    {74, {{Kind::kI16, 4}, {Kind::kU32ZeroLast, 70}}},                         // DB_Navette
    {102, {{Kind::kI16, 4}}},                                                  // DB_Empl
    {136, {{Kind::kU32, 4}}},                                                  // DB_TypeFct
    {165, {{Kind::kI16, 79}}},                                                 // DB_SendGros
    {117, {{Kind::kI16, 4}}},                                                  // DB_MRemb
    {252, {{Kind::kTextNoCase, 4}}},                                           // DB_Organisme
    {84, {{Kind::kI16, 4}}},                                                   // DB_CGestion
    {40, {{Kind::kTextNoCase, 4}}},                                            // DB_UseBank
    {34, {{Kind::kI8, 4}, {Kind::kU8, 5}, {Kind::kDoubleDesc, 26}}},           // DB_Billets
    {40, {{Kind::kI16, 4}}},                                                   // DB_Sorties
    {147, {{Kind::kText, 34}}},                                                // DB_CodeActe
    {124, {{Kind::kText, 60}, {Kind::kText, 4}}},                              // DB_AdressShort
    {30, {{Kind::kI16, 4}}},                                                   // DB_PrixTauxTbl
    {22, {{Kind::kI16, 4}, {Kind::kI16, 6}, {Kind::kU32ZeroLast, 18}, {Kind::kI16, 8}}},  // DB_TarifActe
    {46, {{Kind::kI16, 4}}},                                                   // DB_Tarex
    {62, {{Kind::kI16, 4}}},                                                   // DB_OrthoRubr
    {38, {{Kind::kI16, 4}}},                                                   // DB_OrthoMesures
    {16, {{Kind::kText, 4}, {Kind::kI16, 10}}},                                // DB_Couvert
    {76, {{Kind::kText, 4}, {Kind::kI16, 10}}},                                // DB_TauxCouvert
    {82, {{Kind::kNonZeroLast, 78}, {Kind::kI16, 6}}},                         // DB_NTypeRegle
    {76, {{Kind::kNonZeroLast, 70}, {Kind::kI16, 6}}},                         // DB_Devise
    {52, {{Kind::kU8, 4}, {Kind::kBytes4, 5}}},                                // DB_RegleTraiteLot
    {90, {{Kind::kI16, 4}}},                                                   // DB_CGTranches
    {77, {{Kind::kTextNoCase, 4}}},                                            // DB_Remplacant
    {46, {{Kind::kTextNoCase, 6}, {Kind::kI16, 4}}},                           // DB_EmplGroup
    {21, {{Kind::kU8, 4}}},                                                    // DB_DrapeauType
    {18, {{Kind::kI32Diff, 14}}},                                              // DB_AncienTVA
    {137, {{Kind::kI16, 7}}},                                                  // DB_Motifs
    {85, {{Kind::kU8, 4}, {Kind::kText, 5}, {Kind::kText, 45}}},               // DB_Emetteur
    {135, {{Kind::kU16, 4}}},                                                  // DB_MotifRetour
};

// Works on 64 bits so that no difference of two 32-bit values overflows: 0xFFFFFFFF - 0 stays
// positive here but would be -1 in an int32_t.
int32_t Sign(int64_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// The text ends at its NUL or, without one, at the end of the row. The view points into the row
// and must not outlive it.
std::string_view TextAt(const uint8_t* row, uint16_t offset, uint16_t rowSize) {
  const char* text = reinterpret_cast<const char*>(row + offset);
  return {text, strnlen(text, rowSize - offset)};
}

int32_t CompareStep(const Step& step, uint16_t rowSize, const uint8_t* a, const uint8_t* b) {
  const uint8_t* pa = a + step.offset;
  const uint8_t* pb = b + step.offset;
  switch (step.kind) {
    case Kind::kEnd: return 0;
    case Kind::kI8: return Sign(int64_t{static_cast<int8_t>(*pa)} - static_cast<int8_t>(*pb));
    case Kind::kU8: return Sign(int64_t{*pa} - *pb);
    case Kind::kI16: return Sign(int64_t{static_cast<int16_t>(LoadLittle<uint16_t>(pa))} - static_cast<int16_t>(LoadLittle<uint16_t>(pb)));
    case Kind::kU16: return Sign(int64_t{LoadLittle<uint16_t>(pa)} - LoadLittle<uint16_t>(pb));
    case Kind::kU32: return Sign(int64_t{LoadLittle<uint32_t>(pa)} - LoadLittle<uint32_t>(pb));
    case Kind::kU32ZeroLast: {
      // 0 becomes a value above every 32-bit one, so even 0xFFFFFFFF sorts before it, and two
      // zeros tie.
      const uint64_t x = LoadLittle<uint32_t>(pa) == 0 ? UINT64_MAX : LoadLittle<uint32_t>(pa);
      const uint64_t y = LoadLittle<uint32_t>(pb) == 0 ? UINT64_MAX : LoadLittle<uint32_t>(pb);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    // The unsigned subtraction wraps before the cast: 1 against 0xFFFFFFFF gives 2, so 1 sorts
    // after it.
    case Kind::kI32Diff: return Sign(static_cast<int32_t>(LoadLittle<uint32_t>(pa) - LoadLittle<uint32_t>(pb)));
    // Only set or not set counts: flags 1 and 5 tie and leave the choice to the next step.
    case Kind::kNonZeroLast: return Sign(int64_t{LoadLittle<uint32_t>(pa) != 0} - (LoadLittle<uint32_t>(pb) != 0));
    case Kind::kBytes4: return Sign(std::memcmp(pa, pb, 4));
    case Kind::kText: return platform::Collate(TextAt(a, step.offset, rowSize), TextAt(b, step.offset, rowSize));
    case Kind::kTextNoCase:
      return platform::CollateNoCase(TextAt(a, step.offset, rowSize), TextAt(b, step.offset, rowSize));
    case Kind::kDoubleDesc: {
      double x = 0, y = 0;
      // Copied out because offset 26 is not aligned for a double.
      std::memcpy(&x, pa, sizeof x);
      std::memcpy(&y, pb, sizeof y);
      if (std::fabs(x - y) < 0.001) return 0;
      return x > y ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace

uint32_t ProfileRowSize(int32_t section) {
  return section >= 0 && section < kProfileSections ? kSections[section].rowSize : 0;
}

int32_t CompareProfileRows(int32_t section, const uint8_t* a, const uint8_t* b) {
  if (ProfileRowSize(section) == 0) return 0;
  const Section& s = kSections[section];
  for (const Step& step : s.steps) {
    if (step.kind == Kind::kEnd) break;
    const int32_t order = CompareStep(step, s.rowSize, a, b);
    if (order != 0) return order;
  }
  // All steps tie. The row id is in no step, so two different rows can compare equal, and a caller
  // that needs a fixed order must settle the tie itself.
  return 0;
}

}  // namespace devserver
